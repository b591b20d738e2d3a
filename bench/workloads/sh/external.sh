# An external command run 1,000 times: the cost of starting a process.
i=0
while [ $i -lt 1000 ]; do
  true_cmd=/bin/true
  $true_cmd
  i=$((i + 1))
done
echo $i
