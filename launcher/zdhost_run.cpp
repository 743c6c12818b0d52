// The run of the stored script: the host record, the interpreter library,
// the environment, the interpreter's command line, the interpreter's life
// and its teardown.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clean_guard.h"
#include "diag.h"
#include "interp_api.h"
#include "interp_vars.h"
#include "platform.h"
#include "zdhost.h"
#include "zdhost_run.h"

// Deletes from the environment each variable whose name starts with PERL in any letter case, so
// that settings such as PERL5LIB cannot steer the embedded interpreter. Returns 1 when memory runs
// out, before anything is deleted.
int scrub_environment(char **envp) {
    int n = 0;
    while (envp[n]) n++;
    char **env_kill = (char **)alloc_or_panic((int)(sizeof(char *) * ((size_t)n + 1)), "env_kill");
    if (!env_kill) return 1;
    int kills = 0;
    // Names are collected first and deleted afterwards, because deleting a variable may rearrange
    // the array being walked.
    for (int i = 0; i < n; i++) {
        const char *entry = envp[i];
        const char *eq = strchr(entry, '=');
        if (plat_strnicmp(entry, "PERL", 4) != 0 || !eq) continue;
        // The '=' is kept: "PERL5LIB=/x" gives name_eq 9 and the text "PERL5LIB=", the form that
        // makes plat_putenv delete.
        int name_eq = (int)(eq - entry) + 1;
        char *text = (char *)alloc_or_panic(name_eq + 1, "env_kill entry");
        if (!text) {
            while (kills > 0) free(env_kill[--kills]);
            free(env_kill);
            return 1;
        }
        memcpy(text, entry, (size_t)name_eq);
        text[name_eq] = '\0';
        env_kill[kills++] = text;
    }
    while (kills > 0) {
        char *text = env_kill[--kills];
        plat_putenv(text);
        free(text);
    }
    free(env_kill);
    return 0;
}

static const char HASHLINE_FORMAT[] = "-e#line 1 \"%s\"";

// Builds the null-terminated argument vector for perl_parse. The caller frees the vector but not
// its texts, which belong to argv, the settings or host->hashline.
char **build_new_argv(int argc, char **argv, const launch_settings_t *s, ZDHOST *host,
                      int *count) {
    // At most 12 entries precede the argc - 1 user arguments, so with the final null argc + 12
    // slots are used.
    int capacity = argc + 16;
    char **v = (char **)alloc_or_panic((int)(sizeof(char *) * (size_t)capacity), "argv");
    if (!v) return nullptr;
    int n = 0;
    v[n++] = argv[0];
    if (s->taint) v[n++] = (char *)"-T";
    v[n++] = (char *)"-e";
    // The interpreter joins the -e pieces with newlines, so argv[0] becomes the body of a quoted
    // here-document: $0 receives it without any escaping, and chop drops the newline that ends it.
    v[n++] = (char *)"BEGIN { chop($0 = <<'DOLLaR_NULL');";
    v[n++] = (char *)"-e";
    v[n++] = argv[0];
    v[n++] = (char *)"-e";
    v[n++] = (char *)"DOLLaR_NULL\n}\n";
    v[n++] = (char *)s->startup_arg;

    // For "a.pl" this is 4 + 15 = 19 bytes; the text needs 17, since the name replaces the two
    // characters of %s.
    int hashline_size = (int)(strlen(s->script_name) + sizeof HASHLINE_FORMAT);
    host->hashline = (char *)alloc_or_panic(hashline_size, "hashline");
    if (!host->hashline) {
        free(v);
        return nullptr;
    }
    snprintf(host->hashline, (size_t)hashline_size, HASHLINE_FORMAT, s->script_name);

    v[n++] = host->hashline;
    v[n++] = (char *)"-e";
    v[n++] = (char *)s->script_text;
    for (int i = 1; i < argc; i++) v[n++] = argv[i];
    if (n >= capacity) {
        diag_print("Panic: new_argv overflow\n");
        abort();
    }
    v[n] = nullptr;
    *count = n;
    return v;
}

// On an early return *host_out stays untouched; once the interpreter exists it is set even if
// parsing failed, so end_script can still tear it down.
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

    // The platform setup gets the address of new_argv and may change it, so block keeps the
    // pointer to free.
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
        const char *dir = get_temp_dir(2, launch_settings.tmpdir);
        /* A forked child sees the same directory but must leave it (and the
           libraries) to the process that set it up. */
        if (dir && clean_guard_is_owner()) {
            // Modules go before the interpreter library whose symbols they use, and both before
            // rmtree, since Windows will not delete a loaded library.
            for (int i = 0; i < dl_count; i++) plat_lib_free((void *)dl_handles[i]);
            plat_lib_free(host->library);
            if (rmtree(dir) != 0) perror("rmtree failed");
        }
    }
    free(host);
    return 0;
}
