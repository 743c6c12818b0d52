// The commands of the build tool. Each handler gets the arguments after the
// command's own name (argv[0] is the command name) and returns the process's
// exit status: 0 on success, 1 on any failure, after one line on standard
// error. A handler reads its command line with read_command_line
// (options.h) against its own option table, which also gives its --help.
//
// To add a command: declare its handler here, add a row to the table in
// main.cpp, and put the handler, with its option table, in a file of its own.
#pragma once

int cmd_pack(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_extract(int argc, char **argv);
int cmd_build(int argc, char **argv);
int cmd_info(int argc, char **argv);
int cmd_cache(int argc, char **argv);
