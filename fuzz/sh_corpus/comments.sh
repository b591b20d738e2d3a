1
# comment $x
echo a # trailing
echo a#b \# c\
d
  # indented
