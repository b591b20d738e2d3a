a
x=5
if [ $x = 5 ]; then echo same; fi
s="  12abc"
echo $((s + 1))
y=$s
echo $y
t=$x
echo $t
