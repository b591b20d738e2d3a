# A first operand of two characters that begins with - is a unary operator:
# [ -3 -lt 2 ] tests the path -lt for a directory and takes 2 as its ].
if [ -3 -lt 2 ]; then echo holds; else echo fails; fi
