# Inside double quotes only a lone $NAME is a variable; anything more is text.
x=5
echo "$x y"
echo "$x"
echo "value: $x"
