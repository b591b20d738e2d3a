# Branches decided at compile time keep their assignments for later statements.
x=1
if [ $x -eq 1 ]; then y=10; else y=20; fi
echo $y
if [ $y -gt 15 ]; then z=a; elif [ $y -gt 5 ]; then z=b; else z=c; fi
echo $z
