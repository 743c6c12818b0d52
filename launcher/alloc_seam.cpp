// The shipped answer of the allocation seam: no allocation is made to fail.
// Kept in a file of its own so that a test build can put its own definition
// in front of the library and this one is never linked there.
#include "alloc_seam.h"

int alloc_seam_fail(const char *label) {
    (void)label;
    return 0;
}
