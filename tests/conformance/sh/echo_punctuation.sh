# Characters that are ordinary word characters in both languages.
echo a=b c-d e.f /x/y @ % + , :
echo '*' '?' "{}" '(' ')'
echo 100 -5 +3 0x1f
