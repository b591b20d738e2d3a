name=world
echo hello $name
greeting="hello there"
echo $greeting
path=/usr/local/bin
echo $path
expr=1+2
echo $expr
