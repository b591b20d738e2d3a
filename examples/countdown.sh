# Counts down with a while loop and arithmetic.
i=5
while [ $i -gt 0 ]; do
  echo $i
  i=$((i - 1))
done
echo liftoff
