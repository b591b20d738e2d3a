# Values computed inside a loop, where nothing is known at compile time.
i=0
while [ $i -lt 3 ]; do
  a=$((i*7+3))
  b=$((a/2-i))
  c=$((a%4))
  d=$((0-a*a))
  echo $i $a $b $c $d
  i=$((i+1))
done
