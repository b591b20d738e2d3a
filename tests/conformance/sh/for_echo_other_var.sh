x=3
for i in 1 2; do echo $i and $x; done
s=word
for i in 5 6; do echo $s $i; done
