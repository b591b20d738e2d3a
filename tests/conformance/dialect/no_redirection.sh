# > and < are ordinary words.
echo hi > /dev/null
echo x </dev/null 2>/dev/null
