x=256
exit $x
