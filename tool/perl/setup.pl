# The setup code of an executable made by `zandrel build` (entry "*SETUP").
# The launcher evaluates it at compile time, before the first line of the
# script. The build tool puts in front of it those of these settings that
# are on (the others are left undefined):
#
#   @Zandrel::data       (package, 1 when UTF-8) of the script's DATA handle,
#                        whose text is the entry "*DATA"
#   $Zandrel::keep_inc   1: keep the interpreter's own @INC after the archive
#   $Zandrel::warnings   1: the script's #! line asked for -w
#   $Zandrel::lazy_perl  1: clean mode; the setup code's end (the build tool
#                        appends it) makes the $^X link when $^X is first read
#
# Only what every start needs is here, and that is done by the launcher
# (Zandrel::start): the @INC hook, which it serves natively (Zandrel::hook:
# modules from the archive, and the first line that makes the modules
# taking over loading compile their part), $^W, $^X, the string-eval
# counter. The rest is compiled when first needed, by Zandrel::part (once
# each): use lib ordering, DynaLoader's bootstrap and XSLoader
# ("@BFS_NAME_SETUP_LATE@"), the XS loader itself ("@BFS_NAME_SETUP_XS@"),
# Pod::Usage's ("@BFS_NAME_SETUP_POD@") and the DATA handle
# ("@BFS_NAME_SETUP_DATA@", compiled by a line the build tool puts in front
# of this code when the script has one). A program that needs its modules
# as files on disk gets a line after this code that compiles the modules'
# tree ("@BFS_NAME_SETUP_TREE@") once the rest is set up.
#
# Entry names in the code are written @BFS_NAME_...@: the build fills them
# in from the archive's one list of reserved names (bfs/bfs_names.h).
#
# It runs inside a string eval whose errors nobody reports; the launcher's
# functions report their own failures.
package Zandrel;

Zandrel::start();

# A module that the archive lacks, required where no eval catches the die
# (the @INC hook notes its name): when the program ends by that die, one
# line follows perl's own message, which stays as it is (programs match on
# "Can't locate"). The line is printed after the message, and not put into
# it: a program that prints $@ would print it too. Nothing is said when the
# name was found later in @INC, when the program ended well, or for a probe
# inside an eval. The launcher's Zandrel::missing_line does it all, so that
# nothing of it is compiled at every start.
END { Zandrel::missing_line() if $? }
