i=0; while [ $i -lt 3 ]; do echo $i; i=$((i+1)); done; for j in 7 8; do echo $j; done; if [ $i -eq 3 ]; then echo three; fi
