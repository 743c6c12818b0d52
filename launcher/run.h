// The run of the stored script: the interpreter's life from allocation to
// teardown, and the clean-up of clean mode.
#pragma once

/* The host record of one run: from run_script to the end of end_script. */
struct ZDHOST {
    void *interp;   /* interpreter from perl_alloc; freed in end_script */
    char *hashline; /* "-e#line 1 \"<script>\"" argument; freed in end_script */
    void *library;  /* interpreter library handle; unloaded only when cleaning */
};

/* Runs the script. Hands back the record through host_out once the
   interpreter exists; returns the run's status. */
int run_script(ZDHOST **host_out, int argc, char **argv, char **envp);

/* Destroys the interpreter and, in clean mode, unloads and removes the
   per-process directory. Always 0. */
int end_script(ZDHOST *host);
