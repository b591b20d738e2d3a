x=42
echo $x
echo value $x end
y=-17
echo $y
z=0
echo $z
