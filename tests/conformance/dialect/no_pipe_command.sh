# The command receives | and the rest as arguments.
/bin/echo one | tr a-z A-Z
