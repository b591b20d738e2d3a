p=1
while [ $p -lt 1000 ]; do
  p=$((p*2))
done
echo $p
