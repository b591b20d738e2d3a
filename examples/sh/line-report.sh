#!/bin/sh
# Lists the *.txt files with their line counts, longest first, and a total.
tmp=${TMPDIR:-/tmp}/line-report.$$
trap 'rm -f "$tmp"' EXIT
for f in *.txt; do
  [ -f "$f" ] || continue
  echo "$(wc -l < "$f") $f"
done > "$tmp"
total=0
while read -r n name; do
  total=$((total + n))
done < "$tmp"
sort -k1,1nr -k2 "$tmp" | while read -r n name; do
  printf '%5d  %s\n' "$n" "$name"
done
cat <<EOF
$(wc -l < "$tmp") files, $total lines
