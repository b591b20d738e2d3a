# Function calls: 20,000 calls with arguments, locals and return statuses.
add() {
  local a=$1 b=$2
  r=$((a + b))
  return $((r % 2))
}
i=0
odd=0
while [ $i -lt 20000 ]; do
  add $i 3 || odd=$((odd + 1))
  i=$((i + 1))
done
echo $odd $r
