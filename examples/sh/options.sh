#!/bin/sh
# Option parsing with getopts, functions with locals and a return status.
usage() {
  echo "usage: $0 [-v] [-n COUNT] WORD..."
  exit 2
}
say() {
  local i=0
  while [ $i -lt "$count" ]; do
    if [ "$verbose" = 1 ]; then
      printf '[%d] %s\n' "$i" "$1"
    else
      echo "$1"
    fi
    i=$((i + 1))
  done
  [ ${#1} -le 5 ]
}
verbose=0 count=1
while getopts vn: opt; do
  case $opt in
    v) verbose=1 ;;
    n) count=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || usage
long=0
for word in "$@"; do
  say "$word" || long=$((long + 1))
done
echo "$long long word(s)"
