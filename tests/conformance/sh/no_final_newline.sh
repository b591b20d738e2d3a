# No line feed at the end of the last statement.
echo last