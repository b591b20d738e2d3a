0eval 'if true; then'
echo after
