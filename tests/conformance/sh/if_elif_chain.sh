i=0
while [ $i -lt 5 ]; do
  if [ $i -eq 0 ]; then echo zero
  elif [ $i -eq 1 ]; then echo one
  elif [ $i -eq 2 ]; then echo two
  elif [ $i -eq 3 ]; then echo three
  else echo many
  fi
  i=$((i+1))
done
