x=1000000
y=$((x*x*x))
echo $y
z=$((y*9+y/1000))
echo $z
n=-9223372036854775807
echo $n
