// Command line and interactive mode.
#pragma once

void help();
int cli_mode(int argc, char **argv);
void tui_mode();
