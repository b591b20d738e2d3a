# Strings that hold numbers with blanks around them, used in arithmetic,
# numeric tests and exit.
s=" 10"
t="5 "
u=$((s*2+t))
echo $u
if [ $s -lt 20 ]; then echo under twenty; fi
while [ $s -gt 7 ]; do s=$((s-1)); echo $s; done
r=" 3"
exit $r
