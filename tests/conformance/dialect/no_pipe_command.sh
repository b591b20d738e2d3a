# The command receives | and the rest as arguments.
printf '%s ' one | tr a-z A-Z
