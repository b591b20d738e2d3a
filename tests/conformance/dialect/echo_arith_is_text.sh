# echo prints an arithmetic substitution as its text.
echo $((1+2))
echo sum $(( 3 * 4 ))
x=$((1+2))
echo $x
