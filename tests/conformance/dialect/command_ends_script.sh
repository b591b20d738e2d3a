# A command replaces the program: nothing after it runs, and its status is the program's.
echo before
/bin/echo from the command
echo after
exit 9
