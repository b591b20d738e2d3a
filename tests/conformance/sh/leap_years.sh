for y in 1900 1996 1999 2000 2023 2024 2100 2400 1 4 100 400; do
  if [ $((y%400)) -eq 0 ]; then echo $y leap
  elif [ $((y%100)) -eq 0 ]; then echo $y common
  elif [ $((y%4)) -eq 0 ]; then echo $y leap
  else echo $y common
  fi
done
