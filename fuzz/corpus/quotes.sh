b
echo 'single $x' "double \"q\" \$x \\ \n" $ ${x} abc$y a[1] # comment
echo "$x" "$x y" '' ""
