# The six comparisons at run time, each on a smaller, equal and larger value.
for v in 4 5 6; do
  if [ $v -eq 5 ]; then echo $v eq; fi
  if [ $v -ne 5 ]; then echo $v ne; fi
  if [ $v -lt 5 ]; then echo $v lt; fi
  if [ $v -le 5 ]; then echo $v le; fi
  if [ $v -gt 5 ]; then echo $v gt; fi
  if [ $v -ge 5 ]; then echo $v ge; fi
done
