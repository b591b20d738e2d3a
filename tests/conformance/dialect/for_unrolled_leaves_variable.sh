# An unrolled loop does not assign its variable.
i=9
for i in 1 2; do echo $i; done
echo after $i
