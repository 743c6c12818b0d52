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
#include "natives.h"
#include "platform.h"
#include "provision.h"
#include "rmtree.h"
#include "settings.h"
#include "tempdir.h"

int run_script(ZDHOST **host_out, int argc, char **argv, char **envp) {
    if (!launch_settings.initialized) {
        diag_print("Panic: zdhost not initialzed");
        return 1;
    }
    ZDHOST *host = (ZDHOST *)alloc_or_panic((int)sizeof(ZDHOST), "ZDHOST");
    if (!host) return 1;
    host->interp = nullptr;
    host->hashline = nullptr;
    if (launch_settings.clean) clean_guard_start();
    host->library = load_interpreter(launch_settings.archive, launch_settings.clean);
    if (!host->library) return 1;
    if (envp && scrub_environment(envp)) return 1;

    int count = 0;
    char **block = build_new_argv(argc, argv, &launch_settings, host, &count);
    if (!block) return 1;

    char **new_argv = block;
    interp_platform_init(&count, &new_argv, &envp);
    void *previous = interp_api.Perl_get_context();
    host->interp = interp_api.perl_alloc();
    interp_api.Perl_set_context(host->interp);
    interp_api.perl_construct(host->interp);
    interp_after_construct(host->interp);
    int status = interp_api.perl_parse(host->interp, xs_init, count, new_argv, nullptr);
    free(block);
    if (status == 0) status = interp_api.perl_run(host->interp);
    interp_api.Perl_set_context(previous);
    *host_out = host;
    return status;
}

int end_script(ZDHOST *host) {
    void *previous = interp_api.Perl_get_context();
    interp_api.Perl_set_context(host->interp);
    interp_api.perl_destruct(host->interp);
    interp_api.perl_free(host->interp);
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
