// TEST-ONLY answer of the allocation seam, linked ahead of the launcher
// library into the unit tests and into zandrel-launcher-failalloc (never
// into the shipped launcher): the allocation whose label equals
// $ZANDREL_TEST_FAIL_ALLOC fails as if memory were short.
#include <stdlib.h>
#include <string.h>

#include "alloc_seam.h"

int alloc_seam_fail(const char *label) {
    const char *want = getenv("ZANDREL_TEST_FAIL_ALLOC");
    return want && strcmp(want, label) == 0;
}
