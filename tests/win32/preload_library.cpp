// Test-only start-up addition for a launcher variant: before main runs, loads
// the library named by ZANDREL_TEST_PRELOAD, the way a host program or an
// injected module would have the interpreter library in the process already.
// Linked with the launcher's own main and modules, unchanged.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

HMODULE preload() {
    const char *path = getenv("ZANDREL_TEST_PRELOAD");
    if (!path || !*path) return NULL;
    HMODULE h = LoadLibraryA(path);
    if (!h) fprintf(stderr, "preload: cannot load %s (error %lu)\n", path, GetLastError());
    return h;
}

const HMODULE preloaded = preload();

}  // namespace
