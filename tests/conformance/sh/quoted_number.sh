# A quoted number is still a number.
x="5"
y=$((x+1))
echo $y
