n=987654321
s=0
while [ $n -gt 0 ]; do
  s=$((s+n%10))
  n=$((n/10))
done
echo $s
