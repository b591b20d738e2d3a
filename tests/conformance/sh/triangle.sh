r=1
while [ $r -le 5 ]; do
  c=1
  while [ $c -le $r ]; do
    echo $r $c
    c=$((c+1))
  done
  r=$((r+1))
done
