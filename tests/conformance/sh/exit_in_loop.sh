i=0
while [ $i -lt 100 ]; do
  i=$((i+1))
  if [ $i -eq 42 ]; then echo found; exit $i; fi
done
echo not reached
