0
a='single $x "q"'; b="double $a \$ \" \\ \`"; c=back\ slash\$
echo "$a" "$b" $c 'it'\''s' "" '' x"y"'z'
echo "${a}"end "$a$b" \
  continued
