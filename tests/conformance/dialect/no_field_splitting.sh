# A string variable prints as stored, blanks included; an empty one is still a word.
x="a   b"
echo $x
e=""
echo [ $e ]
