0
set -- a 'b c' d e f g h i j k
echo $# $1 ${10} "$@" $* "$*" $? $- $0
shift 2; echo "$@"; set --; echo $#
for x; do echo $x; done
for x in 1 2 3; do echo $x; done
