// The interpreter's environment and command line.
#include "command_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diag.h"
#include "platform.h"

/* Whether entry ("NAME=VALUE") names one of the kept assignments' variables. */
static bool is_kept(const char *entry, size_t name_eq, const char *const *keep, int nkeep) {
    // name_eq counts the '=' too, so a kept "PERL5DB=x" matches the entry "PERL5DB=y" (8
    // characters compared) but not "PERL5DBX=y".
    for (int k = 0; k < nkeep; k++)
        if (keep[k] && strncmp(keep[k], entry, name_eq) == 0) return true;
    return false;
}

int scrub_environment(char **envp, const char *const *keep, int nkeep) {
    int n = 0;
    while (envp[n]) n++;
    // The extra slot keeps the request above zero bytes for an empty environment, where malloc may
    // return null and pass for a failure.
    char **env_kill = (char **)alloc_or_panic((int)(sizeof(char *) * ((size_t)n + 1)), "env_kill");
    if (!env_kill) return 1;
    int kills = 0;
    // Names are copied before anything is removed, because changing the environment can move the
    // entries that envp points at.
    for (int i = 0; i < n; i++) {
        const char *entry = envp[i];
        const char *eq = strchr(entry, '=');
        if (plat_strnicmp(entry, "PERL", 4) != 0 || !eq) continue;
        // For "PERL5LIB=/x" eq stands at 8 and name_eq is 9, so the copy is "PERL5LIB=" without
        // the value.
        int name_eq = (int)(eq - entry) + 1;
        if (is_kept(entry, (size_t)name_eq, keep, nkeep)) continue;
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

/* "-eBEGIN { $0 = pack('H*', '<hex>') }" for name, or null after an
   allocation message. */
static char *dollar0_from_hex(const char *name) {
    static const char head[] = "-eBEGIN { $0 = pack('H*', '";
    static const char tail[] = "') }";
    static const char digits[] = "0123456789abcdef";
    size_t len = strlen(name);
    // Two digits for each byte, and the terminating null comes with sizeof tail: "a\nb" becomes
    // 610a62, which holds no quote or line break.
    size_t size = sizeof head - 1 + 2 * len + sizeof tail;
    char *arg = (char *)alloc_or_panic(size < (size_t)0x7fffffff ? (int)size : -1, "dollar0");
    if (!arg) return nullptr;
    char *p = arg;
    memcpy(p, head, sizeof head - 1);
    p += sizeof head - 1;
    for (size_t i = 0; i < len; i++) {
        // Unsigned, since a byte from 0x80 up could otherwise be negative and index before digits.
        unsigned char c = (unsigned char)name[i];
        *p++ = digits[c >> 4];
        *p++ = digits[c & 15];
    }
    memcpy(p, tail, sizeof tail);
    return arg;
}

/* Whether name can stand as the line of the here-document that $0 is
   read from: it must hold no line break, and no carriage return (perl
   takes "\r" or "\r\n" there for a line's end) and not the word that ends
   the document, which would end it early. */
static bool fits_here_document(const char *name) {
    return !strpbrk(name, "\n\r") && !strstr(name, "DOLLaR_NULL");
}

/* The block's own text: the $0 argument for an argv[0] that cannot stand
   in the here-document; null otherwise. */
static char *dollar0_arg;

void free_new_argv(char **v) {
    // dollar0_arg is one static, so only one block from build_new_argv may be live at a time;
    // host->hashline stays with the record.
    free(v);
    free(dollar0_arg);
    dollar0_arg = nullptr;
}

static const char HASHLINE_FORMAT[] = "-e#line 1 \"%s\"";

char **build_new_argv(int argc, char **argv, const launch_settings_t *s, ZDHOST *host,
                      int *count) {
    int capacity = argc + 16;
    char **v = (char **)alloc_or_panic((int)(sizeof(char *) * (size_t)capacity), "argv");
    if (!v) return nullptr;
    int n = 0;
    v[n++] = argv[0];
    if (s->taint) v[n++] = (char *)"-T";
    if (fits_here_document(argv[0])) {
        v[n++] = (char *)"-e";
        v[n++] = (char *)"BEGIN { chop($0 = <<'DOLLaR_NULL');";
        v[n++] = (char *)"-e";
        v[n++] = argv[0];
        v[n++] = (char *)"-e";
        v[n++] = (char *)"DOLLaR_NULL\n}\n";
    } else {
        /* A line of argv[0] could end the here-document and the rest would
           run as code, or $0 would lose its text: such a name goes in as
           hexadecimal digits instead. */
        dollar0_arg = dollar0_from_hex(argv[0]);
        if (!dollar0_arg) {
            free(v);
            return nullptr;
        }
        v[n++] = dollar0_arg;
    }
    v[n++] = (char *)s->startup_arg;

    int hashline_size = (int)(strlen(s->script_name) + sizeof HASHLINE_FORMAT);
    host->hashline = (char *)alloc_or_panic(hashline_size, "hashline");
    if (!host->hashline) {
        free(dollar0_arg);
        dollar0_arg = nullptr;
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

char **build_perl_argv(int argc, char **argv, int *count) {
    // With argc 1 the block still holds argv[0], "-d" and the null: three slots, hence argc + 2.
    char **v = (char **)alloc_or_panic((int)(sizeof(char *) * ((size_t)argc + 2)), "argv");
    if (!v) return nullptr;
    int n = 0;
    v[n++] = argv[0];
    v[n++] = (char *)"-d";
    for (int i = 2; i < argc; i++) v[n++] = argv[i];
    v[n] = nullptr;
    *count = n;
    return v;
}
