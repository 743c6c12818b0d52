// The launcher's outer control flow: initialisation, the rewritten argument
// vector, and the run.
#include "startup.h"

#include <stdio.h>
#include <stdlib.h>

#include "alloc_seam.h"
#include "bfs.h"
#include "diag.h"
#include "platform.h"
#include "run.h"
#include "settings.h"
#include "temp_file.h"

int launcher_init(const char *argv0) {
    plat_standard_streams_open();
    launch_settings.archive = bfs_map_self(argv0);
    if (!launch_settings.archive) {
        diag_print("Panic: Can't find bfs section\n");
        return 1;
    }
    return read_launch_settings(argv0);
}

/* In settings.cpp: for an executable of several programs not started
   under a program's name, chooses the one that argv[1] names (*consumed
   is then 1) or lists them and exits with status 2. 0, or 1 after a panic
   line; nothing to do (0, *consumed 0) for one program. */
int choose_program_by_argument(int argc, char **argv, int *consumed);

char **make_launch_argv(int argc, char **argv, int *newc) {
    int consumed = 0;
    if (choose_program_by_argument(argc, argv, &consumed) != 0) return NULL;
    if (consumed) {
        /* The program's name is no argument of the program. */
        argv[consumed] = argv[0];
        argv += consumed;
        argc -= consumed;
    }
    /* The block is not a named allocation of alloc_or_panic: its failure has
       its own line, written to standard error only. */
    char **v = NULL;
    if (!alloc_seam_fail("main argv")) v = (char **)malloc(((size_t)argc + 2) * sizeof *v);
    if (!v) {
        fprintf(stderr, "Panic: Cannot reallocate argv");
        return NULL;
    }
    static char dashdash[] = "--";
    v[0] = argv[0];
    v[1] = dashdash;
    for (int i = 1; i < argc; ++i) v[i + 1] = argv[i];
    v[argc + 1] = NULL;
    *newc = argc + 1;
    return v;
}

int launch(int argc, char **argv, char **envp) {
    ZDHOST *host = NULL;
    int status = run_script(&host, argc, argv, envp);
    if (host) end_script(host);
    /* A library file whose flush and rename a helper took over is in place
       before the run ends. */
    whole_file_handed_wait();
    return status;
}
