0
trap 'echo bye $?' EXIT
trap '' USR1; trap - USR1; trap
trap 'echo got' USR1 HUP TERM
kill -USR1 $$
read a b <<EOF
one two three
EOF
read -r x; echo "$a|$b|$x"
