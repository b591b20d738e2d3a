if [ -e data/a.txt ]; then echo a.txt exists; fi
if [ -e data/missing ]; then echo missing exists; else echo missing is missing; fi
if [ -e data ]; then echo data exists; fi
if [ -e data/empty.txt ]; then echo empty.txt exists; fi
