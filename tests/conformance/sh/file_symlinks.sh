# Links are judged by what they point to; a dangling link is missing.
if [ -f data/link ]; then echo link is a file; fi
if [ -e data/dangling ]; then echo dangling exists; else echo dangling is missing; fi
if [ -f data/dangling ]; then echo dangling is a file; fi
