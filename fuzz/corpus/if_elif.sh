c
n=3
if [ $n -eq 1 ]; then
  echo one
elif [ $n -lt 3 ]; then echo few
elif [ $n -ge 3 ]
then echo many
else echo none; fi
