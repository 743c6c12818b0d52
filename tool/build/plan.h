// Planning, the second step of `zandrel build`: the list of entries, each
// under its name (reserved names in bfs_names.h), with the choice of how it
// is stored, and the check that no two share a name.
//
//   script name setting   the script's base name
//   <script name>          the script (up to and with its __DATA__ line)
//   data entry             the text after __DATA__/__END__, when there is one
//   setup entries          the setup code: the @INC hook, XS loading entry
//                          points; the XS loader with a table of the shared
//                          objects; the DATA handle, when the script has one
//   settings               clean, taint, tmpdir, debug, when asked for
//   library, checksum      the interpreter library and its MD5
//   "lib/<name>"           modules, XS objects and autoload files under their
//                          @INC-relative names ("lib/Foo/Bar.pm")
//   "shlib/<soname>"       libraries the XS objects link against
//   <NAME>                 data files given with -a
//   "*SCRIPTS"             several programs: each one's name and entry
//   "*REPORT"              the build report (JSON), for zandrel info --json
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bfs_writer.h"
#include "build/command_line.h"
#include "build/gather.h"

/* Whether a data file (-a) may go in under name: none of the names that
   only the build gives (target.is_reserved_name). */
bool data_file_may_be_named(const build_target &target, const std::string &name);

/* The entries of the executable, in name order, their contents moved out
   of *in, and why each is in. The build report goes in as an entry of its
   own. false after an error line (two files for one entry). */
bool plan_entries(const build_request &req, build_inputs *in, std::vector<bfs_write_entry> *entries,
                  std::map<std::string, std::string> *reasons);
