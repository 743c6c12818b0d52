// Process entry helpers that main strings together; split out of main so
// that each step can be exercised on its own.
#pragma once

/* The argument vector handed on to launch: argv[0], "--", argv[1] ..
   argv[argc - 1], null, in one block of argc + 2 pointers that points at
   the caller's strings and is never released. *newc receives argc + 1.
   Null after "Panic: Cannot reallocate argv" on standard error. */
char **make_launch_argv(int argc, char **argv, int *newc);

/* The launch settings steps that follow the mapping of the archive:
   fills launch_settings from the archive's "*" entries and, in debug mode,
   puts PERL5DB (and PERLDB_OPTS) into the environment. 0 when
   launch_settings.initialized has been set, 1 after a failure. */
int read_launch_settings(const char *argv0);
