# Tabs separate words like blanks.
echo	a	b		c
	echo indented
