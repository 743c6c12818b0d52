// Error lines of the build tool: "zandrel: <message>" on standard error.
//
// Failures are reported where they happen: a helper that returns false or
// null has already written its one line to standard error, and callers pass
// the failure up silently.
#pragma once

/* Writes "zandrel: <message>\n" to standard error. Returns 1, the exit
   status of every failure, so that handlers can `return tool_error(...)`. */
int tool_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Writes "zandrel: note: <message>\n" to standard error, unless the
   notes are off (zandrel build -q). */
void tool_note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Turns the notes of tool_note, and the progress line, off (-q). */
void set_tool_quiet(bool quiet);
bool tool_quiet();

/* While one lives, tool_error prints nothing on the thread that made it:
   for work done ahead of the step that needs it, which reports its own
   failures when it does the work again. */
class quiet_tool_errors {
public:
    quiet_tool_errors();
    ~quiet_tool_errors();
    quiet_tool_errors(const quiet_tool_errors &) = delete;
    quiet_tool_errors &operator=(const quiet_tool_errors &) = delete;

private:
    bool was_;
};
