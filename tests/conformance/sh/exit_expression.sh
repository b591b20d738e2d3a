x=200
exit $((x+55))
