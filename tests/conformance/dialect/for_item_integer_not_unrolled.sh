# An assignment in the body keeps the loop a loop at every level.
for i in 007 abc 12; do n=$i; echo $i $n; done
