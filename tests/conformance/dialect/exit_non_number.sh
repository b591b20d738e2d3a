# status: 3
# exit takes the leading digits of its word.
exit 3x
