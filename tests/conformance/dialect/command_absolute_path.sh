# status: 127
# A command name is appended to each search directory as written, so an
# absolute path names /bin//bin/echo and the like, which do not exist.
/bin/echo hello
