# String work: 20,000 rounds of parameter expansion, case and printf.
i=0
n=0
path=/usr/local/share/doc/package/README.txt
while [ $i -lt 20000 ]; do
  base=${path##*/}
  stem=${base%.*}
  case $stem in
    READ*) n=$((n + ${#stem})) ;;
    *) n=$((n - 1)) ;;
  esac
  i=$((i + 1))
done
printf '%s %d\n' "$stem" $n
