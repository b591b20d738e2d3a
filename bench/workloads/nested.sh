# Nested loops: 3,000 rounds of a while loop around a for loop of 10 items
# and an inner while loop of 25 steps, 105,000 inner iterations with arithmetic.
t=0
i=0
while [ $i -lt 3000 ]; do
  for k in 1 2 3 4 5 6 7 8 9 10; do
    t=$((t + i * k % 13))
  done
  j=0
  while [ $j -lt 25 ]; do
    t=$((t + j - i % 5))
    j=$((j + 1))
  done
  i=$((i + 1))
done
echo $t
