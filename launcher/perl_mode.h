// The executable as perl for its own children: $^X names a link called
// "perl" below the temporary root that points at the executable, and an
// executable started through such a link runs perl's own command line with
// the archive's modules found first, instead of its program.
#pragma once

/* The path of this executable's perl link, made (or mended) when it does
   not point at the running executable: "<per-process directory>perl" in
   clean mode, else "<root>perl-<MD5 of the executable's path>/perl". A
   static buffer, or null where no link can be made (Windows, no temporary
   root). */
const char *perl_link(void);

/* How a start runs. */
enum start_kind {
    START_PROGRAM, /* the bound program, as always */
    START_PERL,    /* perl's own command line: started through the perl link */
};

/* Decides how this start runs, from the vector that launch receives
   (argv[0], "--", the user's arguments). Started through this executable's
   perl link, it is START_PERL, except when the first argument names this
   executable itself (the restart idiom `exec $^X, $0, @ARGV`): then the
   vector is rewritten in place to run the program under that name
   (argv[0] := the first argument, the rest after "--"), *argc shrinks by
   one, and launch_settings.exe_path follows. */
start_kind decide_start(int *argc, char **argv);
/* Only this executable's own link counts: argv[0] is
   "<parent>/<root name>/<link directory>/perl", resolved (no ".", ".." or
   empty component), and the root, the link's directory (owned by this
   user, writable by no one else) and the link (this user's, pointing at
   the running executable) are checked through descriptors. The root is
   taken from argv[0], whatever TMPDIR says now, and becomes this run's
   temporary root. */

/* 1 once decide_start has chosen START_PERL. */
int perl_mode_active(void);

/* The PERL5DB assignment ("PERL5DB=...") that evaluates the setup code in
   perl mode, where no -e argument may stand before the user's own; the
   code it holds first puts PERL5DB back as this process inherited it.
   Null until decide_start has chosen START_PERL. */
const char *perl_mode_debugger_env(void);
