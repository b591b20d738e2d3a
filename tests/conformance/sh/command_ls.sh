echo listing
ls data/sub
