/* Test helper: starts a program with an argv[0] of the test's choosing, as
 * any Windows program can (the command line is the caller's text), and
 * ends with the program's exit status.
 *   spawn_argv0 PROGRAM ARGV0 [ARG...]
 * The arguments are joined with blanks and no quoting: tests pass none
 * that hold blanks or quotes. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: spawn_argv0 PROGRAM ARGV0 [ARG...]\n");
        return 120;
    }
    char line[4096];
    size_t n = 0;
    for (int i = 2; i < argc; i++) {
        size_t len = strlen(argv[i]);
        if (n + len + 2 > sizeof line) return 121;
        if (i > 2) line[n++] = ' ';
        memcpy(line + n, argv[i], len);
        n += len;
    }
    line[n] = '\0';
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(argv[1], line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "spawn_argv0: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 122;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)status;
}
