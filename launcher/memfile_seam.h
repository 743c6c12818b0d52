// The memory-file seam: the one place where the launcher makes a memory
// file, so that a test build can make the system refuse it for real.
#pragma once

/* plat_memfile_create(name). The shipped launcher's answer
   (memfile_seam.cpp) is exactly that; a test-only executable links its own
   answer ahead of the library. */
int memfile_seam_create(const char *name);
