/* A stand-in for a native extension module, for tests only: a real DLL that
 * records in ZANDREL_RECORDING_LOG when the process maps it in and when it
 * is unloaded, so a test can see the order in which the launcher releases
 * the libraries that interpreted code registered. RECORDING_EXTLIB_NAME
 * names the copy. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static void note(const char *what) {
    const char *path = getenv("ZANDREL_RECORDING_LOG");
    if (!path || !*path) return;
    FILE *f = fopen(path, "ab");
    if (!f) return;
    fprintf(f, "%s %s\n", what, RECORDING_EXTLIB_NAME);
    fclose(f);
}

__declspec(dllexport) int recording_extlib_marker(void) { return 1; }

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved) {
    (void)inst;
    if (reason == DLL_PROCESS_ATTACH) note("attach");
    if (reason == DLL_PROCESS_DETACH) note(reserved ? "detach-at-exit" : "detach");
    return TRUE;
}
