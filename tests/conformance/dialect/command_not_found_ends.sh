# status: 127
# A command that no search directory holds ends the program with 127.
no_such_command_torva_xyz
echo after
