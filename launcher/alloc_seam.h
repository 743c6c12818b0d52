// The allocation seam: one question alloc_or_panic (and main's argument
// block) asks before every allocation, so that tests can make a chosen
// allocation fail for real.
#pragma once

/* 1 when the allocation labelled label is to fail as if memory were short.
   The shipped launcher's answer (alloc_seam.cpp) is always 0; a test-only
   executable links its own answer ahead of the library. */
int alloc_seam_fail(const char *label);
