0
alias ll='echo ll ' w=word e='' forever='while true; do' ls='ls -a'
ll w; e ll w; ls /
n=0; forever n=$((n+1)); [ $n -gt 2 ] && break; done
f() { ll in f; }
alias; alias ll zz; unalias w; unalias -a; f
alias q="echo it\'s" r='cat <<E'
r
body
E
if :; then alias no=x; fi; alias c='echo #'; alias b='a\'
