if [ -f data/a.txt ]; then echo a.txt is a file; fi
if [ -f data ]; then echo data is a file; else echo data is not a file; fi
if [ -d data ]; then echo data is a directory; fi
if [ -d data/a.txt ]; then echo a.txt is a directory; else echo a.txt is not a directory; fi
if [ -d data/sub ]; then echo sub is a directory; fi
if [ -f data/missing ]; then echo bad; elif [ -d data/missing ]; then echo bad; else echo missing is neither; fi
