a=abc
b=$a
a=3
echo $a $b
c=$b
b=$((a*2))
echo $b $c
if [ $c = abc ]; then echo c still text; fi
