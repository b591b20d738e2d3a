b
for i in 1 2 3; do
  for j in -1 007 abc; do echo $i $j; done
done
for k in a b c d e f g h; do echo item $k; done
for e; do echo never; done
