# status: 127
# break is no keyword: it runs a command named break, which is not found.
while [ 1 -eq 1 ]; do
  echo once
  break
done
echo after
