// The run of the stored script: the interpreter's life from allocation to
// teardown, and the clean-up of clean mode.
#pragma once

/* The host record of one run: from run_script to the end of end_script. */
struct ZDHOST {
    void *interp;     /* interpreter from perl_alloc; freed in end_script */
    char *hashline;   /* "-e#line 1 \"<script>\"" argument; freed in end_script */
    char *dollar0;    /* the argument that sets $0 when argv[0] has a line break,
                         else null; freed in end_script */
    char **new_argv;  /* the interpreter's argument vector: the interpreter keeps
                         it as its original argv (assigning $0 writes through it),
                         so it lives until after perl_free */
    void *library;    /* interpreter library handle; unloaded only when cleaning */
};

/* Runs the script. Hands back the record through host_out once the
   interpreter exists; returns the run's status. */
int run_script(ZDHOST **host_out, int argc, char **argv, char **envp);

/* Destroys the interpreter and, in clean mode, unloads and removes the
   per-process directory. Always 0. */
int end_script(ZDHOST *host);
