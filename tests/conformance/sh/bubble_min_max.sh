min=1000
max=-1000
for v in 17 -4 93 0 42 -58 7 3 88; do
  if [ $v -lt $min ]; then min=$v; fi
  if [ $v -gt $max ]; then max=$v; fi
done
echo min $min max $max
