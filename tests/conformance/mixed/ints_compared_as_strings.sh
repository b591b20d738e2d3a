a=10
b=10
c=$((a*10))
if [ $a = $b ]; then echo a b same; fi
if [ $a = $c ]; then echo bad; else echo a c differ; fi
if [ $c = 100 ]; then echo c is 100; fi
