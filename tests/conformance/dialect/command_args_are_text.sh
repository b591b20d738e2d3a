# Command arguments are taken as written: $d is the text d.
d=data
printf '%s\n' $d "$d" $((1+1))
