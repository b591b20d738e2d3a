a
exit 3x
exit abc
exit
