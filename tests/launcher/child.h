// Runs a piece of launcher code in a forked child, so that process-wide
// state (get_temp_dir's state, launch_settings, the environment) starts
// fresh for each case and cannot leak into the next.
#pragma once

#include <functional>
#include <string>

namespace zt {

struct ChildResult {
    int pid = -1;           // the child's process id
    int status = -1;        // the child's exit status (0 when body returned)
    std::string transcript; // what body returned
    std::string err;        // everything the child wrote to standard error
};

// Forks; the child runs body and exits at once (no destructors, no
// atexit handlers), handing back body's text and its standard error.
ChildResult in_child(const std::function<std::string()> &body);

// Replaces every occurrence of from in s by to.
std::string replace_all(std::string s, const std::string &from, const std::string &to);

// Sets or clears the immutable attribute of path; false when the file
// system or the process cannot (the caller then skips its test).
bool set_immutable(const std::string &path, bool on);

}  // namespace zt
