# String dispatch: 100,000 rounds of choosing a command word and comparing it
# with string tests.
i=0
n=0
while [ $i -lt 100000 ]; do
  r=$((i % 4))
  if [ $r -eq 0 ]; then c=start
  elif [ $r -eq 1 ]; then c=status
  elif [ $r -eq 2 ]; then c=stop
  else c=restart
  fi
  if [ $c = start ]; then n=$((n + 1))
  elif [ $c = stop ]; then n=$((n + 3))
  elif [ $c != status ]; then n=$((n + 5))
  fi
  i=$((i + 1))
done
echo $n
