# status: 4
# A condition that is not a bracket test always holds; its one word is not run.
if false; then echo false holds; else echo else; fi
if /bin/false; then echo command holds; fi
while false; do echo loop once; exit 4; done
