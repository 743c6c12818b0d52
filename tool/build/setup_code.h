// The setup code that `zandrel build` puts into the executable: the Perl
// the launcher runs before the script (the @INC hook, the XS loader, the
// DATA handle), each headed by the settings it reads.
#pragma once

#include <string>

#include "build/command_line.h"
#include "build/gather.h"
#include "common/text.h"

/* "*SETUP": the settings that every start reads, then the setup code. */
std::string setup_text(const build_request &req, const build_inputs &in);

/* "*SETUP-XS": the table of shared objects and libraries, then the loader. */
std::string setup_xs_text(const build_inputs &in);

/* "*SETUP-DATA": the code that gives the script its DATA handle. */
std::string setup_data_text();

/* "*SETUP-LATE": XSLoader's version, then use lib ordering, the DynaLoader
   bootstrap and XSLoader, compiled when the first of them loads. */
std::string setup_late_text(const build_inputs &in);

/* "*SETUP-POD": the code that gives Pod::Usage the script's own POD. */
std::string setup_pod_text();
/* "*SETUP-TREE": the settings of the modules' tree on disk (the modules compiled
   from their files, the script's DATA handle),
   then the code that puts the tree in place of the library directories. */
std::string setup_tree_text(const build_inputs &in);
