// Windows: a process cannot fork, and end_script removes the per-process
// directory itself, so the guard has nothing to do.
#include "clean_guard.h"

void clean_guard_start(void) {}

void clean_guard_dir_set_up(const char *dir, size_t root_len) {
    (void)dir;
    (void)root_len;
}

int clean_guard_is_owner(void) { return 1; }
