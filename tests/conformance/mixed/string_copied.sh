a=hello
b=$a
echo $b
if [ $b = hello ]; then echo copy equal; fi
