// TEST DOUBLE of the memory-file seam, linked ahead of the launcher library
// into zandrel-launcher-memfile-double only (never into the shipped
// launcher). $ZANDREL_TEST_MEMFILE chooses what the system does:
//   "none"    no memory files (ENOSYS, as on a kernel without them)
//   "noexec"  the "memory file" is an unnamed file in the directory
//             $ZANDREL_TEST_MEMFILE_DIR (a file system mounted noexec), so
//             that the kernel itself refuses to map it executable, as a
//             system that forbids executable memory files does
// anything else: the shipped answer.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "memfile_seam.h"
#include "platform.h"

int memfile_seam_create(const char *name) {
    const char *how = getenv("ZANDREL_TEST_MEMFILE");
    if (how && strcmp(how, "none") == 0) {
        errno = ENOSYS;
        return -1;
    }
    const char *dir = getenv("ZANDREL_TEST_MEMFILE_DIR");
    if (how && strcmp(how, "noexec") == 0 && dir) return open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return plat_memfile_create(name);
}
