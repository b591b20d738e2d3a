# A command found in a search directory, with quoted arguments.
printf '%s-%s\n' 'a b' c
