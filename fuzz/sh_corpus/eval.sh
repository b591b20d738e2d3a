1n=v
eval "$n=1; echo \${$n}"
for i in 1 2; do eval "a_$i=\$((i + 1))"; done
eval "echo \"\$a_1\" $n"
trap "echo $n" EXIT
cmd="echo hi"; eval "$cmd" >/dev/null
f() { eval "return \$1"; }; f 3
