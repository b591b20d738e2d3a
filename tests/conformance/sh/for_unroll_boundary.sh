# Eight items with an echo-only body are unrolled at O2, nine are not.
for i in 1 2 3 4 5 6 7 8; do echo $i; echo -; done
for i in 9 8 7 6 5 4 3 2 1; do echo $i; done
