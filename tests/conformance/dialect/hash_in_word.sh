# A # starts a comment even inside a word.
echo a#b c
echo end
