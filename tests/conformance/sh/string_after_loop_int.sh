v=1
while [ $v -lt 3 ]; do
  echo $v
  v=$((v+1))
done
v=done
echo $v
