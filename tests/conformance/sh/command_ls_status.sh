# dash writes to stderr
ls data/missing
