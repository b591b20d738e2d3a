a
echo "open quote
x=$((1+2
if [ 1 -eq
