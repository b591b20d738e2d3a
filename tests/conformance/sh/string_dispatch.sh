# A small state machine driven by string comparisons.
i=0
while [ $i -lt 5 ]; do
  if [ $i -eq 0 ]; then s=start
  elif [ $i -eq 1 ]; then s=run
  elif [ $i -eq 2 ]; then s=pause
  elif [ $i -eq 3 ]; then s=run
  else s=stop
  fi
  if [ $s = start ]; then echo starting
  elif [ $s = run ]; then echo running
  elif [ $s = pause ]; then echo pausing
  elif [ $s = stop ]; then echo stopping
  else echo unknown $s
  fi
  i=$((i+1))
done
