// The run of the stored script: the host record, the interpreter library,
// the interpreter's life and its teardown.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "run.h"

#include "clean_guard.h"
#include "command_line.h"
#include "diag.h"
#include "interp_api.h"
#include "interp_vars.h"
#include "mem_file.h"
#include "natives.h"
#include "perl_mode.h"
#include "platform.h"
#include "provision.h"
#include "prune.h"
#include "rmtree.h"
#include "settings.h"
#include "tempdir.h"

/* The interpreter's argument vector: the interpreter keeps it as its
   original argv (assigning $0 writes through it), so it lives from
   run_script until after perl_free. */
static char **interp_argv;

/* The hook that perl_parse calls before it compiles anything: $0's area is
   argv[0]'s alone by then, and the native functions are registered. */
static void parse_hook(void *interp) {
    interp_keep_dollar0_in_argv0(interp);
    xs_init(interp);
}

int run_script(ZDHOST **host_out, int argc, char **argv, char **envp) {
    if (!launch_settings.initialized) {
        diag_print("Panic: zdhost not initialzed");
        return 1;
    }
    ZDHOST *host = (ZDHOST *)alloc_or_panic((int)sizeof(ZDHOST), "ZDHOST");
    if (!host) return 1;
    host->interp = nullptr;
    host->hashline = nullptr;
    start_kind kind = decide_start(&argc, argv);
    if (launch_settings.clean) clean_guard_start();
    host->library = load_interpreter(launch_settings.archive, launch_settings.clean);
    if (!host->library) return 1;
    if (!launch_settings.clean) prune_when_due();

    int count = 0;
    if (kind == START_PERL) {
        /* As perl: the environment stays as perl would see it, but for the
           start-up code of our own. */
        plat_putenv(perl_mode_debugger_env());
        interp_argv = build_perl_argv(argc, argv, &count);
    } else {
        if (envp && scrub_environment(envp, launch_settings.debugger_env, 2)) return 1;
        interp_argv = build_new_argv(argc, argv, &launch_settings, host, &count);
    }
    if (!interp_argv) return 1;

    char **new_argv = interp_argv;
    interp_platform_init(&count, &new_argv, &envp);
    void *previous = interp_current_context();
    host->interp = interp_api.perl_alloc();
    interp_api.Perl_set_context(host->interp);
    interp_api.perl_construct(host->interp);
    interp_after_construct(host->interp);
    int status = interp_api.perl_parse(host->interp, parse_hook, count, new_argv, nullptr);
    if (status == 0)
        status = interp_api.perl_run(host->interp);
    else
        interp_end_blocks_at_teardown(host->interp);
    interp_api.Perl_set_context(previous);
    *host_out = host;
    return status;
}

int end_script(ZDHOST *host) {
    mem_file_ahead_end();
    void *previous = interp_current_context();
    interp_api.Perl_set_context(host->interp);
    interp_api.perl_destruct(host->interp);
    interp_api.perl_free(host->interp);
    free_new_argv(interp_argv);
    interp_argv = nullptr;
    free(host->hashline);
    interp_api.Perl_set_context(previous);
    interp_platform_term();

    if (launch_settings.clean) {
        const char *dir = get_temp_dir(TEMP_PROCESS_DIR_IF_SET_UP, launch_settings.tmpdir);
        /* A forked child sees the same directory but must leave it (and the
           libraries) to the process that set it up. */
        if (dir && clean_guard_is_owner()) {
            for (int i = 0; i < dl_count; i++) plat_lib_free((void *)dl_handles[i]);
            plat_lib_free(host->library);
            if (clean_guard_remove(dir) != 0) perror("rmtree failed");
        }
    }
    free(host);
    return 0;
}
