# status: 127
# The first )) ends an arithmetic substitution.
x=$((2*(3+1)))
echo $x
