// Helpers shared by the commands of the build tool: error lines, whole-file
// reading, reading the archive at the end of a file, replacing a file through
// a temporary name, the escaped form of entry names, and splitting text.
//
// Failures are reported where they happen: a helper that returns false or
// null has already written its one line to standard error, and callers pass
// the failure up silently.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bfs.h"

/* Writes "zandrel: <message>\n" to standard error. Returns 1, the exit
   status of every failure, so that handlers can `return tool_error(...)`. */
int tool_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Reads the whole file at path ("-" reads standard input) into *out, up to
   the 4 GiB an archive entry holds. false after an error line naming the
   path. */
bool read_whole_file(const std::string &path, std::string *out);

/* The directory holding the running program (from the platform layer's
   plat_module_file_name), without a trailing '/' ("/" for the root); empty
   after an error line when it cannot be found. */
std::string running_program_dir();

/* An archive read from the end of a file. */
struct found_archive {
    bfs archive;           /* handle into the caller's bytes; null if none */
    size_t offset = 0;     /* file offset of the archive's first byte */
    size_t file_size = 0;  /* the whole file's length */
};

/* Where the archive lies in the file named by `path` (used only in the error
   line), from its length and its last 12 bytes, by the launcher's own rule
   (bfs_locate). false after an error line. */
bool find_archive(const unsigned char *trailer, uint64_t file_len, const std::string &path, bfs_tail *at);

/* Reads the archive at the end of the file at path ("-": standard input)
   into *bytes and opens it; the handle points into *bytes. Only a regular
   file is read, and only its archive (at most 4 GiB - 1 bytes, the largest
   the format's 32-bit sizes describe) and trailer, whatever its length.
   On failure: archive is null after an error line. */
found_archive load_archive(const char *path, std::string *bytes);

/* Replaces the file at path with the concatenation of pieces: written under
   a temporary name in the same directory, every write and the close
   checked, given `mode` (exactly, not filtered by the umask; a negative mode
   means 0666 less the umask), then renamed over path. On failure the
   temporary is removed, path is left as it was, and an error line has been
   written. A path that exists and is not a regular file is refused. */
bool replace_file(const std::string &path, const std::vector<std::string_view> &pieces, int mode);

/* Writes all of data to standard output; false after an error line. */
bool write_stdout(std::string_view data);

/* The printable form of an entry name: bytes below 0x20, 0x7F and above,
   and the backslash are written as \xNN (two lower-case hex digits); a space
   at the start or the end of the name as well, so that none is invisible.
   Every other byte stands for itself. */
std::string escape_name(std::string_view name);

/* The reverse of escape_name: \xNN (either case) becomes that byte; every
   other byte but the backslash stands for itself. false when a backslash is
   not followed by 'x' and two hex digits. */
bool unescape_name(std::string_view text, std::string *out);

/* The pieces of text between the separators: "a\tb" gives "a" and "b",
   "" one empty piece, "a\n" "a" and an empty piece. */
std::vector<std::string> split_text(const std::string &text, char separator);

/* Runs job(0) .. job(n - 1) on up to jobs threads (the calling one among
   them), each taking the next index; returns when all are done. */
void run_in_parallel(size_t n, unsigned jobs, const std::function<void(size_t)> &job);

/* run_in_parallel on as many threads as the machine has cores. */
void run_on_every_core(size_t n, const std::function<void(size_t)> &job);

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
