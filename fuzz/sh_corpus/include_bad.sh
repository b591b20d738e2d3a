1
. ./bad.sh
