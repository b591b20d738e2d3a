0
{ echo in; }; ! true; echo $?
if false; then :; elif true; then echo elif; else :; fi
for in in in; do echo $in; done
echo if then fi do done case esac { } !
x=1 y=2 env | true
