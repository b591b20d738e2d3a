# Starts and exits.
exit 0
