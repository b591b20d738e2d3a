0
echo 'open
x="${y
