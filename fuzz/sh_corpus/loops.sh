0
i=0
while [ $i -lt 5 ]; do
  i=$((i+1))
  [ $i = 2 ] && continue
  until false; do break; done
  for j in a b c; do [ $j = b ] && continue 2; echo $i$j; done
  [ $i -ge 4 ] && break 1
done
while :; do break; done
