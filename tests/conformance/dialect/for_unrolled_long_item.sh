# Unrolled items are cut to 31 characters; a loop gives a non-number 0.
for w in abcdefghijklmnopqrstuvwxyz0123456789; do echo $w; done
