a="hello world"
if [ "$a" = "hello world" ]; then echo match; fi
e=""
if [ "$e" = "" ]; then echo empty; fi
if [ "$a" != "" ]; then echo not empty; fi
