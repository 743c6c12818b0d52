// The rules for modules that a program loads, or files it reads, by names
// computed at run time, which no trace or scan of its code can follow.
// They are data, kept in tool/rules/ (one file a family, embedded into the
// tool as it is built); this is where the steps of the build read them.
//
// Every rules file is lines of fields separated by "|", with blank lines
// and lines that begin with "#" left out; a line that is no rule of its
// file's format is an error that names the file and the line.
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
   a rule makes *error name it, by file and line (and the line is left
   out). */
std::vector<inc_reader_rule> parse_inc_reader_rules(const std::string &text, const std::string &file,
                                                    std::string *error);

/* Modules that a bundled module loads lazily (tool/rules/
   lazy_by_module.rules): the tracer loads them when it bundles the
   trigger, with a build perl that meets the condition. */
struct lazy_module_rule {
    std::string trigger;              /* "Carp.pm" */
    std::vector<std::string> modules; /* "Carp::Heavy", or a file "Config_heavy.pl" */
    std::string perl_op;              /* ">=" or "<"; empty: every perl */
    std::string perl_version;         /* in $]'s form, "5.039" */
};

/* Modules that perl loads by itself when code uses a feature (tool/rules/
   lazy_by_text.rules): a pattern of any bundled text, with the literal
   strings that every match contains. */
struct lazy_text_rule {
    std::vector<std::string> modules;
    std::vector<std::string> literals;
    std::string pattern; /* a Perl regular expression */
};

/* The lazy loads of the tool's rules files, in their order. */
const std::vector<lazy_module_rule> &lazy_module_rules();
/* What modules load on Windows besides what they load on the build machine
   (tool/rules/win32_loads.rules, in the lazy_by_module.rules format). */
const std::vector<lazy_module_rule> &win32_load_rules();
const std::vector<lazy_text_rule> &lazy_text_rules();

/* The rules of a text in the lazy_by_module.rules or lazy_by_text.rules
   format; errors as for parse_inc_reader_rules. */
std::vector<lazy_module_rule> parse_lazy_module_rules(const std::string &text, const std::string &file,
                                                      std::string *error);
std::vector<lazy_text_rule> parse_lazy_text_rules(const std::string &text, const std::string &file,
                                                  std::string *error);

/* The tracer's Perl statements that fill its @lazy_by_module and
   @lazy_by_text with the rules given. */
std::string tracer_lazy_rules_code(const std::vector<lazy_module_rule> &by_module,
                                   const std::vector<lazy_text_rule> &by_text);

/* The tracer (perl/trace.pm) as the build writes it: with the lazy loads
   of the tool's rules files in place of its rules line. */
const std::string &tracer_text();

/* A rule for a run-time loader (tool/rules/loaders/FAMILY.rules, or a
   user's --rules DIR): when the trigger module is in the build, the
   modules, namespaces and files of take go in too; with a pattern, only
   for each match of it in the program's own code, whose captures fill the
   $1..$9 of take. */
struct loader_rule {
    std::string family;            /* the file's base name: "mojolicious" */
    std::string where;             /* "mojolicious.rules:12" */
    std::string trigger;           /* @INC-relative: "Mojolicious/Commands.pm" */
    std::vector<std::string> take; /* "Foo::Bar", "Foo::*", "Foo::**", "Foo/x*.pm"; or "-" alone: a
                                      note (what) when no pattern of the trigger's rules matched */
    std::string what;              /* why, as the build reports it */
    std::string pattern;           /* a Perl regular expression; empty: always */
};

/* The rules of one loader rules file (family: its base name less
   ".rules"); the first line that is not a rule makes *error say where and
   what is wrong, "FILE:LINE: ...". */
std::vector<loader_rule> parse_loader_rules(const std::string &text, const std::string &file,
                                            const std::string &family, std::string *error);

/* The tool's own loader rules, every file of tool/rules/loaders/ in name
   order. */
const std::vector<loader_rule> &shipped_loader_rules();

/* The tool's loader rules followed by those of every *.rules file of each
   directory (in name order); false after an error line. */
bool loader_rules_with(const std::vector<std::string> &dirs, std::vector<loader_rule> *out);

/* The tracer's Perl statements that fill its @loader_rules. */
std::string tracer_loader_rules_code(const std::vector<loader_rule> &rules);

/* The tracer's text with these loader rules in place of its loader rules
   line. */
std::string tracer_text_with(const std::vector<loader_rule> &rules);
