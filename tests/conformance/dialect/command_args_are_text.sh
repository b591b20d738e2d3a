# Command arguments are taken as written: $d is the text d.
d=data
/bin/echo $d "$d" $((1+1))
