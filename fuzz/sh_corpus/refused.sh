0
echo a > out; cat < in; echo b >> out 2>&1
cat <<EOF
here $x
EOF
ls | wc -l; x=$(date); y=`date`
( cd /; pwd ); sleep 1 & wait; trap 'echo t' EXIT; read line; eval 'echo e'; alias l=ls
exec 3>&1; . "$file"
