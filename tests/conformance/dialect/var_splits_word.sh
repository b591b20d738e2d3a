# $x ends a word and starts another, so the parts print with a blank between.
x=5
echo a$x
echo $x$x
echo pre${x}post
echo "$x"b
