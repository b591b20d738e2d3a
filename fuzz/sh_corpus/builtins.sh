1
: ; true; false || echo no
echo -n a; echo 'b\tc'; printf '%s-%d-%5.2f-%x-%o-%c-%b\n' s 42 3.14159 255 8 char 'x\n'
test -z "" -a -n x && [ ! -d /nonexistent ] && [ \( 1 -eq 1 \) -o 2 -ne 2 ]
export E=1; readonly R=2; unset E; command -v echo; umask 022; cd /; pwd
set -e -u -f; set +e +u +f; set -x; set +x
while getopts ab: o -a -b v; do echo $o $OPTARG; done
exit 3
