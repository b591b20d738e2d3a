# dash writes to stderr
echo looking
no_such_command_torva_xyz
