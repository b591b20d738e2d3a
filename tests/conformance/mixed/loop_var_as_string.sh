for i in 1 2 3; do
  if [ $i = 2 ]; then echo two; else echo other $i; fi
done
