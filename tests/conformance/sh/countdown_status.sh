# Counts down and reports how far it got as the exit status.
n=5
while [ $n -gt 0 ]; do
  echo T minus $n
  n=$((n-1))
  if [ $n -eq 2 ]; then echo hold; exit $n; fi
done
echo launched
