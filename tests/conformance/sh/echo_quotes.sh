# Quoted words keep their blanks; an empty quoted word is still a word.
echo 'single quoted' "double quoted"
echo "a   b"
echo ''
echo a '' b
echo "it's" 'say "hi"'
