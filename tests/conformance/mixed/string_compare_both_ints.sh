i=0
matches=0
while [ $i -lt 12 ]; do
  j=$((i%4))
  k=$((i/3))
  if [ $j = $k ]; then matches=$((matches+1)); echo $i $j $k; fi
  i=$((i+1))
done
echo $matches
