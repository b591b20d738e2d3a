x=7
if [ $x -gt 5 ]
then
  echo big
fi
if [ $x -lt 5 ]
then
  echo small
else
  echo not small
fi
