# A value of digits with an optional sign is stored as a number.
x=007
echo $x
y=+5
echo $y
z=-0
echo $z
big=99999999999999999999
echo $big
