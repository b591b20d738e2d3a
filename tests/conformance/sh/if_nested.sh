a=1
while [ $a -le 2 ]; do
  b=1
  while [ $b -le 2 ]; do
    if [ $a -eq 1 ]; then
      if [ $b -eq 1 ]; then echo a1 b1; else echo a1 b2; fi
    else
      if [ $b -eq 1 ]; then echo a2 b1; else echo a2 b2; fi
    fi
    b=$((b+1))
  done
  a=$((a+1))
done
