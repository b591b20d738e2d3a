# Command substitution: 1,000 rounds of x=$(echo $i), the output of a
# builtin captured as a value.
i=0
s=0
while [ $i -lt 1000 ]; do
  x=$(echo $i)
  s=$((s + x))
  i=$((i + 1))
done
echo $s
