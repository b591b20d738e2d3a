a=hello
b=hello
c=world
if [ $a = $b ]; then echo a equals b; fi
if [ $a = $c ]; then echo bad; else echo a differs from c; fi
if [ $a != $c ]; then echo a ne c; fi
if [ $a = hello ]; then echo a is hello; fi
if [ world = $c ]; then echo c is world; fi
