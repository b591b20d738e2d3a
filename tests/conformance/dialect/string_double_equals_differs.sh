# Any string operator other than = means "differ".
if [ a == a ]; then echo same; else echo double equals means differ; fi
if [ a == b ]; then echo a == b holds; fi
