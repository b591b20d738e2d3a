1
f() { local a=1 b; b=$(($1+a)); echo $b $#; return $b; }
g() {
  if [ $1 -le 0 ]; then return 0; fi
  g $(($1-1)); echo $1
}
f 4; echo $?; g 3
h() ( echo sub )
