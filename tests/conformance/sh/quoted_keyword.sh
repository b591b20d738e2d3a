# A quoted command word is the same command.
"echo" quoted echo
'echo' also
