# The smallest useful program: one line of output.
echo Hello, world!
