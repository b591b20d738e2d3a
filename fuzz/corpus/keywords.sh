`
fi
done
then echo x
if [ 1 -eq 1 ] echo a fi
while [ 0 -ne 0 ] do echo b done
for i 1 2 do echo $i done
