# A two-element pipeline run 1,000 times: a builtin writing into an external
# command, the cost of a pipe and two processes.
i=0
while [ $i -lt 1000 ]; do
  echo $i | cut -c1
  i=$((i + 1))
done
