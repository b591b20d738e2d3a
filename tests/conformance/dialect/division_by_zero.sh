# Division by zero gives 0; a remainder by zero is 0 when folded at compile
# time and the dividend at run time.
x=7
q=$((x/0))
r=$((x%0))
echo $q $r
i=0
while [ $i -lt 1 ]; do
  q=$((x/0))
  r=$((x%0))
  echo $q $r
  i=$((i+1))
done
