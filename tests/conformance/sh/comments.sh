# A comment line
echo a # a trailing comment
   # an indented comment

echo b
# the last line is a comment without a line feed
