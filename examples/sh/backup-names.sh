#!/bin/sh
# Prints what a backup of each *.txt file would be called.
stamp=${1:-today}
n=0
for f in *.txt; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  printf '%2d  %-12s -> %s.%s.bak\n' "$n" "$f" "${f%.txt}" "$stamp"
done
case $n in
  0) echo "no text files" ;;
  1) echo "1 file" ;;
  *) echo "$n files" ;;
esac
