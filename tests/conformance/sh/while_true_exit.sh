i=0
while true; do
  i=$((i+1))
  if [ $i -ge 5 ]; then exit $i; fi
done
