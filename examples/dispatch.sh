# A tool that dispatches on its first word. A compiled program does not read
# its arguments, so the word is set here. A command replaces the program: its
# output and exit status are the program's, and nothing after it runs.
cmd=system

if [ $cmd = hello ]; then
  echo hello there
elif [ $cmd = system ]; then
  echo this system runs:
  uname -s
else
  echo unknown command: $cmd
  exit 2
fi
echo not reached
