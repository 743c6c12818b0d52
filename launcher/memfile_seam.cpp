// The shipped answer of the memory-file seam: a memory file that may be
// mapped executable. Kept in a file of its own so that a test build can put
// its own definition in front of the library and this one is never linked
// there.
#include "memfile_seam.h"

#include "platform.h"

int memfile_seam_create(const char *name) { return plat_memfile_create(name); }
