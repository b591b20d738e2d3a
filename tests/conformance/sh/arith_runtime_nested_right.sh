# The right operand holding operators of its own must not clobber the left.
i=1
while [ $i -le 3 ]; do
  x=$((i + i * 10))
  y=$(( 100 - (i + 2) * (i - 5) ))
  z=$(( i * (i + (i * (i + 1) ) ) ))
  echo $x $y $z
  i=$((i+1))
done
