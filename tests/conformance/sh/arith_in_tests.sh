i=0
while [ $((i*i)) -lt 50 ]; do
  i=$((i+1))
done
echo $i
if [ $((i%2)) -eq 0 ]; then echo even; else echo odd; fi
