n=" 42"
m=$((n+1))
echo $m
if [ $n -eq 42 ]; then echo forty two; fi
