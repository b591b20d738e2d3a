// Run mode: copy an executable into an app's private directory, run it there.
#pragma once

// The candidate directories, in order, ended by a null entry.
extern const char *const private_dirs[];

// Runs the file from the first existing candidate directory; returns the
// child's exit code, 1 for a signal, 1 for every failure before the child ran.
int runner_exec(const char *path);

// The same with another candidate list (null-terminated), for tests.
int runner_exec_in(const char *path, const char *const *dirs);
