# Integers compared as text: zero, negatives and the extremes of 64 bits.
a=0
b=-5
c=9223372036854775807
d=-9223372036854775807
if [ $a = 0 ]; then echo zero; fi
if [ $b = -5 ]; then echo minus five; fi
if [ $c = 9223372036854775807 ]; then echo max; fi
if [ $d = -9223372036854775807 ]; then echo min plus one; fi
if [ $b != 5 ]; then echo sign kept; fi
if [ $a = $b ]; then echo bad; else echo both sides converted; fi
