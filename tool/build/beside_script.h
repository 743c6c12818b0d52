// Data files beside the script: a script that opens a file relative to its
// own directory ("$FindBin::Bin/data.txt", catfile($Bin, 'tpl', 'a.html'),
// dirname(__FILE__) . '/x.conf', dirname($0)) finds, once built, the
// directory of the executable instead. A build whose script names such a
// file that exists at build time, and that no -a adds, says so.
#pragma once

#include <string>
#include <vector>

/* A file or directory below the script's directory that its code names. */
struct beside_file {
    std::string rel;  /* relative to the script's directory: "data/x.txt" */
    std::string path; /* on the build machine: the script's directory, "/", rel */
    int line;         /* where the script names it */
    bool directory;   /* a directory (with no Perl modules in it) */
    bool program;     /* a file that may be run (an execute bit), no data */
};

/* The files and directories below the directory of the script at
   script_path (as given) that its code (text) names by a literal after
   one of the bases above (also through a variable that one statement set
   from a base), and that exist; each once, in the order named. A `use
   lib` or @INC statement names no data. */
std::vector<beside_file> files_beside_script(const std::string &script_path, const std::string &text);
