# Adds up numbers two ways: a while loop over 1 to 100, and a for loop over a
# list of items.
total=0
i=1
while [ $i -le 100 ]; do
  total=$((total + i))
  i=$((i + 1))
done
echo sum of 1 to 100: $total

squares=0
for n in 1 2 3 4 5; do
  squares=$((squares + n * n))
done
echo sum of the squares of 1 to 5: $squares
