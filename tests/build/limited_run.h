// Runs a program as a user runs it, twice, and compares: `perl PROGRAM`
// with the system's Perl, and the executable that `zandrel build` made from
// it where the system's Perl is hidden. Both runs start in the same freshly
// laid working directory, under the same name, environment and input, as an
// unprivileged user of their own, under a process limit and a time limit
// (tests/build/limit-run.sh in a private pid namespace), since a program
// that runs $^X or exec $0 may start itself again without end.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "proc.h"

namespace bt {

struct perl_program {
    std::string name;                      // work/NAME: the script or the executable
    std::string script;                    // the program's source (absolute path)
    bool dot_slash = false;                // started as ./NAME instead of NAME from PATH
    std::vector<std::string> perl_args;    // switches of the reference run (-I DIR)
    std::vector<std::string> build_args;   // options of zandrel build; with -x the trace run gets run_args
    std::vector<std::string> run_args;     // the program's arguments
    std::string inputs;                    // a directory laid out as work/in before each run ("" = none)
    std::string stdin_file;                // a file under inputs fed to standard input ("" = none)
    std::map<std::string, std::string> env;  // variables beside the fixed ones, for both runs and the trace run
    std::vector<std::string> outputs;      // files the program writes, relative to work/, compared too
    // ECMAScript pattern and replacement applied to standard output and
    // error of both runs: only what differs from one run to the next.
    std::vector<std::pair<std::string, std::string>> normalise;
    bool sort_header_lines = false; // the lines of each block after its first, sorted (HTTP headers)
};

struct program_run {
    zt::RunResult result;                          // normalised output, the status through the limits
    std::map<std::string, std::string> outputs;    // each file of perl_program::outputs (absent: not written)
};

struct perl_comparison {
    bool built = false;                    // zandrel build succeeded
    std::string build_err;                 // its standard error otherwise
    program_run perl;                      // the reference run
    program_run exe;                       // the executable's run
    std::vector<std::string> differences;  // one short line for each difference; empty: the same
};

// The process limit and the time limit of every run.
constexpr int kMaxProcesses = 32;
constexpr int kRunSeconds = 20;

// Runs p with perl, builds it into below `scratch` and runs the executable
// without the system's Perl; compares the two.
perl_comparison compare_with_perl(const perl_program &p, const std::string &scratch);

// True when ZT_CORPUS_ALL=1: cases with a known fault run instead of being
// skipped, so that tests/build/debian-corpus.sh can table every case.
bool run_known_faults();

// Prints the case's line for the table of tests/build/debian-corpus.sh:
// "corpus-result<TAB>NAME<TAB>PACKAGE<TAB>OPTIONS<TAB>FAULTS<TAB>pass|fail<TAB>REASON".
void print_result_line(const std::string &name, const std::string &package, const std::vector<std::string> &options,
                       const std::string &faults, const perl_comparison &c);

}  // namespace bt
