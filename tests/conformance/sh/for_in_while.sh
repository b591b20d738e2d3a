n=0
while [ $n -lt 3 ]; do
  for m in 5 6; do
    x=$((n*10+m))
    echo $x
  done
  n=$((n+1))
done
