1
if true; then echo; fi fi
while do done
case x in a) ;; b
