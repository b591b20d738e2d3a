1
cat <<-'END' <<X
	literal $x
	END
$x ${y} $((1+2))
X
