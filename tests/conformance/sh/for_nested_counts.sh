# Each loop runs once per item of its own list, however deep.
c=0
for i in 1 2 3; do
  for j in 1 2 3 4; do
    for k in 1 2; do
      c=$((c+1))
    done
  done
  echo after $i count $c
done
echo total $c
