# The loop variable keeps the last item after a loop with assignments.
for i in 4 5 6; do x=$i; done
echo $i $x
