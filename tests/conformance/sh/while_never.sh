i=10
while [ $i -lt 5 ]; do
  echo never
  i=$((i+1))
done
echo after $i
