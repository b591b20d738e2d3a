# The same variable holds a string on one pass and a number on the next.
i=0
while [ $i -lt 2 ]; do
  if [ $i -eq 0 ]; then v=abc; else v=7; fi
  echo $v
  i=$((i+1))
done
