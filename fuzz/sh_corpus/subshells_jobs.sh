1
(x=sub; cd /; pwd); echo "$x"
(exit 3); echo $?
(sleep 0) & wait $!; echo $?
true & false & wait; echo $!
(set -e; false; echo no) || echo failed
