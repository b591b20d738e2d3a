i=0
while [ $i -lt 2 ]; do
  if [ $i -eq 0 ]; then code=" 9"; else code=$((code+1)); fi
  i=$((i+1))
done
exit $code
