1
echo a b | tr a-z A-Z | wc -l
! true | false; echo $?
f() { echo "$1"; }
f x | cat
{ echo 2; echo 1; } | sort
while read l; do echo "<$l>"; done <<EOF | head -n 1
l1 $x
l2
EOF
