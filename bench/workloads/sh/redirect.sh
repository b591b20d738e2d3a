# Redirections and here-documents 2,000 times each: files opened, descriptors
# duplicated, saved and put back, bodies through pipes.
f=/tmp/torva-bench-redirect.$$
i=0
while [ $i -lt 2000 ]; do
  echo "line $i" >> "$f"
  { echo a; echo b >&2; } > "$f.2" 2>&1
  : < "$f" 3<&0 4> "$f.3"
  : <<E
body $i
E
  i=$((i + 1))
done
echo $i
rm -f "$f" "$f.2" "$f.3"
