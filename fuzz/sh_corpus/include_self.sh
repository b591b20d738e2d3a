0
. ./self.sh
