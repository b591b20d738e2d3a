# | is an ordinary word: echo prints it.
echo a | cat
