echo first
cat data/a.txt data/b.txt
