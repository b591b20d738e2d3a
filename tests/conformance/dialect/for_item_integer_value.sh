# A for loop that is not unrolled gives its variable the item's integer value;
# at O2 a loop of at most 8 items with an echo-only body prints the items' texts.
for i in 007 +7 abc 7x -0; do echo $i; done
