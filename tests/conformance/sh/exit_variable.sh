code=7
echo exiting with $code
exit $code
