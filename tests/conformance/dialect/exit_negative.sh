# status: 255
# A negative status keeps its low 8 bits.
exit $((0-1))
