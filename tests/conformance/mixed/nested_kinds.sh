total=0
for a in 1 2; do
  label=$a
  for b in 3 4; do
    if [ $b = 4 ]; then label=end; fi
    total=$((total+a*b))
  done
  echo $a $label $total
done
