i=1
while [ $i -le 100 ]; do
  a=$((i%3))
  b=$((i%5))
  if [ $a -eq 0 ]; then
    if [ $b -eq 0 ]; then echo FizzBuzz; else echo Fizz; fi
  elif [ $b -eq 0 ]; then
    echo Buzz
  else
    echo $i
  fi
  i=$((i+1))
done
