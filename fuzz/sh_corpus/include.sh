0
. ./lib.sh
lib_f a b; echo $?
. ./missing.sh
