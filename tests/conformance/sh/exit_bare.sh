echo ok
exit
