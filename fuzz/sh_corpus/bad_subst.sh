1
echo ${x!y} ${} ${x/a/b} ${1a}
