for i in 1 2 3; do echo $i; done
for i in 10 20; do
  echo item $i
done
