// The native functions offered to the script (INC, Zandrel::exe,
// Zandrel::get_temp_dir, Zandrel::dl_reg) and their registration.
#pragma once

#include <stdint.h>

/* Registers the native functions and the dynamic-loader bootstrap with a
   new interpreter; perl_parse calls it before it compiles anything. */
void xs_init(void *interp);

/* Library handles registered by the script through Zandrel::dl_reg; read
   by end_script, which unloads them in clean mode. */
#define DL_HANDLES_MAX 128
extern intptr_t dl_handles[DL_HANDLES_MAX];
extern int dl_count;
