for a in 1 2 3; do
  for b in 1 2 3; do
    if [ $((a*b)) -eq 6 ]; then echo $a $b; exit $((a*10+b)); fi
  done
done
