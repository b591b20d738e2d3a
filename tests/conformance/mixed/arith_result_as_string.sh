x=$((2+3))
if [ $x = 5 ]; then echo yes; else echo no; fi
y=$((x*-2))
if [ $y = -10 ]; then echo minus ten; else echo no; fi
