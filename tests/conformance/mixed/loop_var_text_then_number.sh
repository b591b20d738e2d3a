for x in 1 2 3; do
  y=$x
  if [ $x = 2 ]; then y=two; fi
  echo $x $y
done
echo last $x $y
