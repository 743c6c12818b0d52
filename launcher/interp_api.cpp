// The interpreter entry-point record and its resolver, generated from the
// row table in interp_api.h.
#include "interp_api.h"

#include <string.h>

#include "platform.h"

interp_api_t interp_api;

/* Name of the first row that the last failed resolve could not find. */
static const char *missing_name;

int interp_api_count(void) {
    int n = 0;
#define INTERP_API_COUNT(name, ret, params) ++n;
    INTERP_API_ROWS(INTERP_API_COUNT)
#undef INTERP_API_COUNT
    return n;
}

int resolve_interp_api(void *library) {
    void *p;
    missing_name = nullptr;
#define INTERP_API_RESOLVE(name, ret, params)                   \
    p = plat_lib_symbol(library, #name);                        \
    if (!p) {                                                   \
        missing_name = #name;                                   \
        memset(&interp_api, 0, sizeof interp_api);              \
        return 0;                                               \
    }                                                           \
    interp_api.name = reinterpret_cast<ret(*) params>(p);
    INTERP_API_ROWS(INTERP_API_RESOLVE)
#undef INTERP_API_RESOLVE
    return 1;
}

const char *interp_api_missing(void) { return missing_name; }
