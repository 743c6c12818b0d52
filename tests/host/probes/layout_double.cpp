// Test double: a shared object that exports every entry point of the
// interpreter table by name (stubs, never called) but declares itself an
// interpreter of another version and structure size. Built with
// LAYOUT_DOUBLE_WITHOUT_RUN it lacks the table's last row instead.
#include "interp_api.h"

#ifdef LAYOUT_DOUBLE_WITHOUT_RUN
#define perl_run layout_double_has_no_perl_run
#endif

#define LAYOUT_DOUBLE_STUB(name, ret, params) \
    extern "C" __attribute__((visibility("default"))) void name(void) {}
INTERP_API_ROWS(LAYOUT_DOUBLE_STUB)

extern "C" {
__attribute__((visibility("default"))) extern const unsigned char PL_revision = 5;
__attribute__((visibility("default"))) extern const unsigned char PL_version = 4;
__attribute__((visibility("default"))) extern const unsigned short PL_interp_size = 1000;
}
