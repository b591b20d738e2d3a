# status: 0
echo bye
exit abc
