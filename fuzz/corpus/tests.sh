c
s=hello
if [ $s = hello ]; then echo eq; fi
if [ "$s" != 'hel lo' ]; then echo ne; fi
if [ -e / ]; then echo root; fi
if [ -f /bin/sh ]; then echo sh; fi
if [ -d /nonexistent ]; then echo no; else echo yes; fi
if [ 5 -foo 5 ]; then echo unknown-op; fi
if true; then echo nocond; fi
