for i in 1 2 3; do
  for j in 1 2; do echo $i $j; done
done
