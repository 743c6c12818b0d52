// Namespaces of modules, as -M and -X name them: "Foo::*" is every module
// directly below Foo:: (Foo/Bar.pm), "Foo::**" every module below it at any
// depth (Foo/Bar.pm, Foo/Bar/Baz.pm); Foo.pm itself is in neither.
#pragma once

#include <string>
#include <vector>

/* Whether name is a namespace pattern: a module name followed by "::*" or
   "::**". */
bool is_namespace_pattern(const std::string &name);

/* The module files ("Foo/Bar.pm", relative to an @INC directory) that
   pattern takes from the directories inc_dirs, sorted, each once (the first
   directory that holds a name has it, as for perl). A file counts when its
   name and the directories below the namespace are module names (word
   characters, not starting with a digit) and it ends in ".pm"; hidden
   names and links to directories are not followed. Empty when pattern is
   no namespace pattern or takes nothing. */
std::vector<std::string> expand_namespace(const std::string &pattern, const std::vector<std::string> &inc_dirs);

/* Whether the module file rel ("Foo/Bar.pm") is one that pattern takes. */
bool namespace_takes(const std::string &pattern, const std::string &rel);
