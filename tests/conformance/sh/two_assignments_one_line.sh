a=1 b=2
echo $a $b
c=3; d=4; echo $c $d
