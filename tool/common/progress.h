// The progress line of `zandrel build` on a terminal: one line on standard
// error that says the phase and the count, rewritten in place, and ended
// before any other message (tool_error ends it too), so that it never
// mixes with them. Nothing is written when standard error is no terminal.
#pragma once

#include <string>

/* Shows text as the progress line (when standard error is a terminal). */
void progress_show(const std::string &text);

/* Clears the progress line, if one is shown. */
void progress_end();
