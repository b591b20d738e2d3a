# A command replaces the program: nothing after it runs, and its status is the program's.
echo before
cat data/a.txt
echo after
exit 9
