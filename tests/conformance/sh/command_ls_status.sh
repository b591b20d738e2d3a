ls data/missing
