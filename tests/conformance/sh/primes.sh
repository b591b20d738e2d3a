n=2
while [ $n -lt 60 ]; do
  d=2
  p=1
  while [ $((d*d)) -le $n ]; do
    if [ $((n%d)) -eq 0 ]; then p=0; fi
    d=$((d+1))
  done
  if [ $p -eq 1 ]; then echo $n; fi
  n=$((n+1))
done
