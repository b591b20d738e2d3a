1
unset u; e=; s=abcabc
echo ${u-d} ${u:-d} ${e-d} ${e:-d} ${u+a} ${s:+a} ${#s}
echo ${s#a*} ${s##a*c} ${s%b*} ${s%%b*} "${s#"ab"}" ${s%[bc]}
echo ${v=set} ${w:=set} $v $w
x=${e:?} ; y=${u?unset here}
