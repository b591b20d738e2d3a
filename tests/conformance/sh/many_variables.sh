a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10
k=$((a+b)) l=$((c*d)) m=$((e-f)) n=$((g/h)) o=$((i%j))
p=alpha q=beta r=gamma
echo $a $b $c $d $e $f $g $h $i $j
echo $k $l $m $n $o
echo $p $q $r
t=0
for v in 1 2 3; do t=$((t+a+b+c+d+e+f+g+h+i+j)); done
echo $t
