c
echo before
ls -l $dir /
echo after
