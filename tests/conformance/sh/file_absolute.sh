if [ -d / ]; then echo root; fi
if [ -d /tmp ]; then echo tmp; fi
if [ -f /bin/sh ]; then echo sh; fi
if [ -e /nonexistent/path/x ]; then echo bad; else echo none; fi
if [ -d /bin/sh ]; then echo bad; else echo sh is no directory; fi
