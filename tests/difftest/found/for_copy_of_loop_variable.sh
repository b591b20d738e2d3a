# expect-out: abc\n1\n
# expect-status: 0
# needs: kinds
# Found by the kinds campaign (seed 2001828): b held a string before the
# loop, the loop makes it an integer, and the copy n=$b made in the first
# iteration is read by the echo of the second.
n=abc
b=xyz
for b in 1 2; do
  echo $n
  n=$b
done
