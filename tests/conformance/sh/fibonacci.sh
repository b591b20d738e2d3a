a=0
b=1
i=0
while [ $i -lt 25 ]; do
  echo $a
  c=$((a+b))
  a=$b
  b=$c
  i=$((i+1))
done
