# A long body with deep nesting of every compound statement.
total=0
for a in 1 2; do
  b=0
  while [ $b -lt 3 ]; do
    if [ $b -eq 1 ]; then
      for c in 10 20; do
        total=$((total+c*a))
      done
    elif [ $b -eq 2 ]; then
      total=$((total-a))
    else
      total=$((total+100))
    fi
    b=$((b+1))
  done
  echo $a $total
done
