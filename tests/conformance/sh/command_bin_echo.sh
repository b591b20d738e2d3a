echo first
/bin/echo hello from echo
