0
x=$(echo a); y=`echo b`; z="$(echo "$(echo c)")"
set -- $(printf "%s " p q r); echo $# "$x$y$z"
f() { echo f; }; v=$(f); w=$(exit 3); echo $? $v
echo "`echo \`echo nested\``"
