# Writes the README that is installed (cmake -P, with SRC and DST): in the
# installed documentation directory the documents of docs/ lie flat beside
# it and examples/ keeps its folder, so links into docs/ lose that folder,
# and links to what is not installed (the manual page's source, fuzz/) keep
# only their text.
file(READ "${SRC}" text)
string(REGEX REPLACE "\\]\\(docs/([A-Za-z0-9_.-]+\\.md)\\)" "](\\1)" text "${text}")
string(REGEX REPLACE "\\[([^]]*)\\]\\((docs|fuzz|tests|bench|src|include|cmake)/[^)]*\\)" "\\1"
       text "${text}")
file(WRITE "${DST}" "${text}")
