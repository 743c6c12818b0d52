// The interpreter's environment and command line: the scrub of inherited
// PERL variables and the argument vector that perl_parse receives.
#pragma once

#include "run.h"
#include "settings.h"

/* Removes from the process environment every variable of the start-up list
   envp (null-terminated) whose name begins with "PERL" in any letter case,
   except the names of the nkeep assignments in keep (null entries skipped:
   the variables the launcher itself set): all names are collected first,
   then removed last to first. 0, or 1 after an allocation message (nothing
   removed then). */
int scrub_environment(char **envp, const char *const *keep, int nkeep);

/* The interpreter's argument vector for the process arguments argc/argv
   (argv[1] is the "--" that main inserted) and the settings s. Allocates
   host->hashline (the "#line" argument, owned by the record). Returns the
   null-terminated block (only the block is owned by the caller; its texts
   are argv's, s's, constants, host->hashline or a text of its own) with
   *count elements, or null after an allocation message. Aborts when the
   count would not stay below the block's capacity. */
char **build_new_argv(int argc, char **argv, const launch_settings_t *s, ZDHOST *host,
                      int *count);

/* The interpreter's argument vector when the executable runs as perl:
   argv[0], "-d" (which evaluates the setup code through PERL5DB, since
   perl's own command line may hold no -e of ours before the user's), then
   the user's arguments (argv[2] on, after main's "--") as perl's own.
   Null after an allocation message. Freed with free_new_argv. */
char **build_perl_argv(int argc, char **argv, int *count);

/* Frees a block from build_new_argv with the texts of its own. */
void free_new_argv(char **v);
