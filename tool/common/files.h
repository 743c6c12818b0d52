// Whole files: reading one, replacing one through a temporary name, writing
// standard output, and the running program's own directory. A function that
// returns false or an empty result has written its error line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/* Reads the whole file at path ("-" reads standard input) into *out, up to
   the 4 GiB an archive entry holds. false after an error line naming the
   path. */
bool read_whole_file(const std::string &path, std::string *out);

/* The directory holding the running program (from the platform layer's
   plat_module_file_name), without a trailing '/' ("/" for the root); empty
   after an error line when it cannot be found. */
std::string running_program_dir();

/* Replaces the file at path with the concatenation of pieces: written under
   a temporary name in the same directory, every write and the close
   checked, given `mode` (exactly, not filtered by the umask; a negative mode
   means 0666 less the umask), then renamed over path. On failure the
   temporary is removed, path is left as it was, and an error line has been
   written. A path that exists and is not a regular file is refused. */
bool replace_file(const std::string &path, const std::vector<std::string_view> &pieces, int mode);

/* Writes all of data to standard output; false after an error line. */
bool write_stdout(std::string_view data);
