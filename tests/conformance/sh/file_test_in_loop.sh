n=0
while [ -f data/a.txt ]; do
  n=$((n+1))
  if [ $n -eq 3 ]; then exit $n; fi
done
