# A variable never assigned reads 0; the environment and positional
# parameters are not visible.
echo value $never
echo home $HOME
echo first $1
