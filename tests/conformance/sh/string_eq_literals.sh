if [ abc = abc ]; then echo same; fi
if [ abc = abd ]; then echo bad; else echo differ; fi
if [ abc = abcd ]; then echo bad; else echo prefix differs; fi
if [ abc != abd ]; then echo ne; fi
if [ Abc = abc ]; then echo bad; else echo case matters; fi
