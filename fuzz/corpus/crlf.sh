`
x=1
echo $x
if [ $x -eq 1 ]; then
 echo yes
fi
