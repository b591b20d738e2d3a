x=1
x=2
echo $x
s=abc
s=def
echo $s
v=text
echo $v
v=12
echo $v
