# read: 2,000 lines from a file split into fields, and 1,000 from a pipe
# (a byte at a time there, as the pipe is shared with other readers).
f=/tmp/torva-bench-read.$$
i=0
while [ $i -lt 2000 ]; do
  echo "row $i of some words"
  i=$((i + 1))
done > "$f"
n=0
while read -r word num rest; do
  n=$((n + num))
done < "$f"
echo $n
i=0
while [ $i -lt 1000 ]; do echo "x $i"; i=$((i + 1)); done | {
  m=0
  while read -r a b; do m=$((m + b)); done
  echo $m
}
rm -f "$f"
