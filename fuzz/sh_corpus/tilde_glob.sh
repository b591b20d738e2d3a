1
echo ~ ~root ~/x a=~:~ *.none [a-c]* ?x \* '*'
PATH=~/bin:$PATH IFS=: x=a:b:c; echo $x
IFS=' :'; y='a b:c'; for f in $y; do echo "[$f]"; done
