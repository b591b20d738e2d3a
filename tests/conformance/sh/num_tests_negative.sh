for v in -10 -1 0 1; do
  if [ $v -lt 0 ]; then echo $v negative; elif [ $v -eq 0 ]; then echo zero; else echo $v positive; fi
done
