# echo writes backslashes as they are.
echo 'a\tb' "c\nd"
