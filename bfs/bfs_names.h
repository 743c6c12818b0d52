// The archive's reserved entry names: the interpreter library and its
// checksum, the launch settings and the setup code. One list for the
// launcher, the build tool, the fuzz target and the tests; the names are
// part of the archive contract and the same on every platform.
#pragma once

/* The interpreter library; also the file name it is written under. */
#define BFS_NAME_LIBRARY "perl56.dll"
/* The library's checksum text: 32 hexadecimal digits naming its directory. */
#define BFS_NAME_LIBRARY_MD5 "perl56.md5"
/* The MD5 states of the library after each of its parts (BFS_PART_SIZE
   bytes) but the last, 32 hexadecimal digits and a line feed each, for a
   library of BFS_PARTED_MIN bytes or more: with them a first run checks the
   parts side by side (each, hashed from the state before it, must end in
   the state after it, and the last one in the checksum itself). */
#define BFS_NAME_LIBRARY_STATES "*MD5-PARTS"

/* Launch settings: names beginning with "*". */
#define BFS_NAME_SCRIPTNAME "*SCRIPTNAME" /* the script's entry and file name */
#define BFS_NAME_TMPDIR "*TMPDIR"         /* the temporary root to use */
#define BFS_NAME_DEBUG "*DEBUG"           /* debugger options: run under the debugger */
#define BFS_NAME_CLEAN "*CLEAN"           /* present: per-process directory, removed at exit */
#define BFS_NAME_TAINT "*TAINT"           /* present: taint mode */
#define BFS_NAME_PERL "*PERL"             /* the interpreter bound: "VERSION ARCHNAME" */
#define BFS_NAME_SCRIPTS "*SCRIPTS"       /* several programs: "COMMAND\tENTRY" lines */
#define BFS_NAME_GLIBC "*GLIBC"           /* the oldest GNU C library the carried objects load on: "2.34" */

/* The setup code the interpreter evaluates first, and the parts it
   compiles on demand. */
#define BFS_NAME_SETUP "*SETUP"
#define BFS_NAME_SETUP_XS "*SETUP-XS"
#define BFS_NAME_SETUP_DATA "*SETUP-DATA"
#define BFS_NAME_SETUP_POD "*SETUP-POD"
#define BFS_NAME_SETUP_LATE "*SETUP-LATE"
/* The build report (JSON) that `zandrel info --json` reads back. */
#define BFS_NAME_REPORT "*REPORT"
#define BFS_NAME_SETUP_TREE "*SETUP-TREE"
/* The script's text after its __DATA__ or __END__ line. */
#define BFS_NAME_DATA "*DATA"
/* The bundled modules' tree on disk, when the program needs one: its
   checksum (naming its directory), why it is needed, and each file's MD5,
   size and name below "lib/". */
#define BFS_NAME_TREE "*TREE"

/* Length of one of the names above, without its terminator. */
#define BFS_NAME_LEN(name) (sizeof(name) - 1)
