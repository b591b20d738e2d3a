# A counting loop in a script with a trap: the check for caught signals at
# every iteration (and no integer-region copy of the loop), then one signal
# the script sends itself, handled.
n=0
trap 'n=$((n + 1))' USR1
i=0
while [ $i -lt 100000 ]; do
  i=$((i + 1))
done
kill -USR1 $$
echo $i $n
