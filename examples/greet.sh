# Strings, quoting and string tests.
name="Termux user"
greeting='Hello,'
echo $greeting $name
echo "double quotes keep    blanks" and 'single quotes keep $dollars'

lang=sh
if [ $lang != c ]; then
  echo compiled from $lang
fi

# At -O2 this small loop is unrolled into three echo statements.
for n in 1 2 3; do
  echo line $n of 3
done
