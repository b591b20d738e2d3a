x=5
if [ $x = 5 ]; then echo five; else echo not five; fi
if [ $x != 6 ]; then echo not six; fi
