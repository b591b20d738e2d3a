a=1071
b=462
while [ $b -ne 0 ]; do
  t=$((a%b))
  a=$b
  b=$t
done
echo gcd $a
