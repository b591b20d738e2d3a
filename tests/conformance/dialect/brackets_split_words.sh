# [ and ] are words of their own.
echo a[1]
echo [x]
