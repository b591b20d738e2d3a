s=a
i=0
while [ $i -lt 4 ]; do
  if [ $s = a ]; then s=b; else s=a; fi
  echo $i $s
  i=$((i+1))
done
