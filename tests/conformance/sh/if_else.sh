n=3
while [ $n -lt 5 ]; do
  if [ $n -eq 3 ]; then
    echo three
  else
    echo not three
  fi
  n=$((n+1))
done
