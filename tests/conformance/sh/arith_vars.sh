a=6
b=7
c=$((a*b))
d=$(($a+$b))
e=$((c-d))
f=$(( a * b - c / 2 ))
echo $c $d $e $f
