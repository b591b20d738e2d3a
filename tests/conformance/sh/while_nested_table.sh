i=1
while [ $i -le 4 ]; do
  j=1
  while [ $j -le 4 ]; do
    p=$((i*j))
    echo $i x $j = $p
    j=$((j+1))
  done
  i=$((i+1))
done
