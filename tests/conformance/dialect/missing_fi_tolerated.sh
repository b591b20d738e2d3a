# A missing fi or done is no error.
i=0
while [ $i -lt 2 ]; do
  echo $i
  i=$((i+1))
if [ $i -eq 2 ]; then echo two
