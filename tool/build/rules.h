// The rules for modules that a program loads, or files it reads, by names
// computed at run time, which no trace or scan of its code can follow.
// They are data, kept in tool/rules/ (one file a family, embedded into the
// tool as it is built); this is where the steps of the build read them.
#pragma once

#include <string>
#include <vector>

/* A module that reads files of the @INC directories (tool/rules/
   inc_readers.rules): what sets the rule off, why the program then needs
   its modules' tree on disk, and the files that go into that tree. */
struct inc_reader_rule {
    bool by_text = false;           /* trigger is a text in the code, not a loaded module's file */
    std::string trigger;            /* "DBI.pm", or a text ("perldiag.pod") */
    std::string what;               /* the reason, as the build reports it */
    std::vector<std::string> files; /* @INC-relative; a last component "*.pm": every module there */
};

/* The @INC readers, in the order of their file. */
const std::vector<inc_reader_rule> &inc_reader_rules();

/* The rules of a text in the inc_readers.rules format; a line that is not
   a rule makes *error name it (and the line is left out). */
std::vector<inc_reader_rule> parse_inc_reader_rules(const std::string &text, std::string *error);
