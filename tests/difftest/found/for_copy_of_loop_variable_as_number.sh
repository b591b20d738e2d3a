# expect-out: one\nend\n
# expect-status: 0
# needs: kinds
# Found by the kinds batch (seed 100059): as for_copy_of_loop_variable.sh,
# but the copy is read as a number by a numeric test.
a=abc
x=str
for x in 1 2; do
  if [ $a -eq 1 ]; then echo one; fi
  a=$x
done
echo end
