# A copy of a variable whose kind is known only at run time.
i=0
while [ $i -lt 3 ]; do
  if [ $i -eq 1 ]; then v=one; else v=$((i*100)); fi
  w=$v
  echo $i $w
  if [ $w = one ]; then echo text one; fi
  if [ $w = 200 ]; then echo number two hundred; fi
  i=$((i+1))
done
