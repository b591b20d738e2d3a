a
x=2
echo value $x
y=-5; z=+7; s=abc; e=
echo $y $z $s "$e" end
