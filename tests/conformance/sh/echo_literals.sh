# Plain words, an empty echo and repeated spaces between words.
echo hello world
echo
echo a    b     c
echo one; echo two;echo three
