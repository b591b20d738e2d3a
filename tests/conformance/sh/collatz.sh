n=27
steps=0
max=$n
while [ $n -ne 1 ]; do
  if [ $((n%2)) -eq 0 ]; then n=$((n/2)); else n=$((3*n+1)); fi
  if [ $n -gt $max ]; then max=$n; fi
  steps=$((steps+1))
done
echo steps $steps max $max
exit $((steps%256))
