# A unary operator other than -e and -f tests for a directory, on the
# operand's text: [ -n $s ] looks at the path s.
s=abc
if [ -n $s ]; then echo n holds; else echo n fails; fi
if [ -z data ]; then echo z holds on a directory; fi
if [ -s data/a.txt ]; then echo s holds; else echo s fails on a file; fi
