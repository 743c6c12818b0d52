// Process entry: the steps main strings together, split out so that each
// can be exercised on its own.
#pragma once

/* Maps the archive appended to the executable and reads the launch
   settings. 0 when ready to run; 1 after "Panic: Can't find bfs section\n"
   or a launch-settings failure. */
int launcher_init(const char *argv0);

/* The argument vector handed on to launch: argv[0], "--", argv[1] ..
   argv[argc - 1], null, in one block of argc + 2 pointers that points at
   the caller's strings and is never released. *newc receives argc + 1.
   Null after "Panic: Cannot reallocate argv" on standard error. */
char **make_launch_argv(int argc, char **argv, int *newc);

/* Runs the script and tears the interpreter down; returns the run's
   status. argc and argv are the rewritten count and vector. */
int launch(int argc, char **argv, char **envp);
