# Reports whether some paths exist and what they are, and exits with the
# number of paths that are missing. A file test takes its path literally, so
# each path is written in its test.
missing=0

if [ -d / ]; then
  echo / is a directory
else
  echo / is missing
  missing=$((missing + 1))
fi

if [ -f /bin/sh ]; then
  echo /bin/sh is a regular file
elif [ -e /bin/sh ]; then
  echo /bin/sh exists but is not a regular file
else
  echo /bin/sh is missing
  missing=$((missing + 1))
fi

if [ -e /no/such/path ]; then
  echo /no/such/path exists
else
  echo /no/such/path is missing
  missing=$((missing + 1))
fi

echo missing: $missing
exit $missing
