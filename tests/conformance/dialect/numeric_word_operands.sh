# Numeric operands that are words convert to numbers (no digits give 0),
# and an unknown operator compares for equality.
if [ abc -eq 0 ]; then echo abc is 0; fi
if [ 12ab -eq 12 ]; then echo 12ab is 12; fi
if [ 3 -foo 3 ]; then echo foo is eq; fi
