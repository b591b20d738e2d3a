# Tests on constants, which the optimizer decides.
x=5
if [ $x -eq 5 ]; then echo eq; fi
if [ $x -ne 5 ]; then echo ne; fi
if [ $x -lt 10 ]; then echo lt; fi
if [ $x -le 5 ]; then echo le; fi
if [ $x -gt 5 ]; then echo gt; fi
if [ $x -ge 5 ]; then echo ge; fi
if [ -10 -lt 2 ]; then echo negative; fi
