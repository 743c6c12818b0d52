/* TEST DOUBLE: the library an attacker plants where the temporary root's
   files would be found if a swapped-in directory were followed. Its
   constructor appends a line to the file named by $ZT_MARKER, so a test
   can count how often it was loaded: by the interpreter library's loader
   or by the XS loader, it must never be. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_library_loaded(void) {
    const char *marker = getenv("ZT_MARKER");
    if (!marker) return;
    int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (write(fd, "planted\n", 8) != 8) {
        /* a short line still counts as a load */
    }
    close(fd);
}
