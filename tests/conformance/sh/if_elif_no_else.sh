for x in 1 2 3; do
  if [ $x -eq 1 ]; then echo first; elif [ $x -eq 2 ]; then echo second; fi
done
echo end
