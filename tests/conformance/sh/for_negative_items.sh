for i in -3 0 3; do echo $i; done
for i in -3 0 3; do j=$((i*i)); echo $i $j; done
