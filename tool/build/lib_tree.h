// The modules' tree on disk: whether a program needs its bundled lib/ tree
// as real files at run time, and what goes into that tree beyond the
// modules the tracer found.
//
// Beside each bundled module go the files of its distribution that live in
// its directory (Mojo/resources/html_entities.txt beside Mojo/Util.pm) or in
// a share directory (auto/share/dist/DIST, auto/share/module/MODULE). A file
// in a module's directory counts as the module's when it is no Perl file
// (.pm, .pl, .pod, .pmc), lies directly in the directory or in a
// subdirectory that holds no Perl file, and its name (or that
// subdirectory's) appears in the code of a bundled module of the same top
// namespace; so that build-time leftovers of other distributions sharing a
// directory (Encode's .e2x templates, C headers) stay out. (The rule stays
// in code rather than in tool/rules/: it names no module, and its few
// constants, Perl's file extensions and File::ShareDir's two layouts, mean
// something only with the walk that uses them.)
//
// The program needs the tree when such files were bundled, when a module it
// loads at build time (compiling, or in the -x run) has a __DATA__ section
// or is known to look for files in the @INC directories (the rules of
// tool/rules/inc_readers.rules, build/rules.h), when the script
// reads paths in a loop over @INC, or when -a put files under lib/.
// --lib-on-disk and --no-lib-on-disk override the decision. When there is a
// tree, every bundled module with a __DATA__ section is compiled from its
// file there.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "bfs_writer.h"
#include "build/command_line.h"

struct build_inputs;

/* The decision and what it added. Filled by plan_lib_tree; lives for the
   run. */
struct lib_tree_plan {
    bool needed = false;              /* the executable makes the tree at run time */
    bool refused = false;             /* --no-lib-on-disk, and the program would need it */
    std::vector<std::string> reasons; /* why it is needed (or would be) */
    bool share_only = false;          /* only share directories are read as files: only they go on disk */
};

/* The build machine's perl's @INC directories (each ending in '/'), with
   -I first: the target's module directories when it names them. false
   after an error line. */
bool build_perl_inc(const build_request &req, bool taint, std::vector<std::string> *dirs);

/* After the bundle's files were read: adds the files that go beside the
   modules and the -a directories to in->found (files and contents), and
   decides; with req.verbose says what it decided and why. false after an
   error line. */
bool plan_lib_tree(const build_request &req, build_inputs *in);

/* The tree table entry's text over the executable's entries: the tree's
   checksum, the reasons, the MD5, size and name of every entry below
   "lib/" but the shared objects (which the XS loader extracts), and of the
   whole script when it has a DATA section (its DATA handle is then a real
   file). Empty when the tree is neither needed nor refused. */
std::string lib_tree_table(const build_inputs &in, const std::vector<bfs_write_entry> &entries);

/* Whether the tree holds the whole script (it has a DATA section, which
   then reads the script's file there): the setup code leaves its DATA
   handle to the tree's part. */
bool lib_tree_holds_script(const build_inputs &in);

/* What `zandrel info` says of a tree table text: "yes (...)", "refused
   ..." and the reasons, one line each. */
std::vector<std::string> describe_lib_tree_table(const std::string &table);
