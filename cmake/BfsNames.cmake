# The archive's reserved names for the parts that are not C or C++ (the
# embedded setup code, the Windows test doubles and the Perl test harness):
# read from the #define lines of bfs/bfs_names.h, so that the header stays
# the one list. Works in script mode (cmake -P) too; including it again
# (from another directory) only defines the same things once more.

set(BFS_NAMES_HEADER ${CMAKE_CURRENT_LIST_DIR}/../bfs/bfs_names.h)
get_filename_component(BFS_NAMES_HEADER ${BFS_NAMES_HEADER} ABSOLUTE)

# Sets BFS_NAME_<X> to the text of each `#define BFS_NAME_<X> "..."` of the
# header and BFS_NAMES to the list of those variable names; a define that is
# not a plain string literal (no quote or backslash inside) stops the build.
function(bfs_names_read)
  file(STRINGS ${BFS_NAMES_HEADER} lines REGEX "^#define BFS_NAME_[A-Z0-9_]+[ \t]")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^#define (BFS_NAME_[A-Z0-9_]+)[ \t]+\"([^\"\\\\]*)\"")
      message(FATAL_ERROR "zandrel: ${BFS_NAMES_HEADER}: not a plain string name: ${line}")
    endif()
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "zandrel: ${BFS_NAMES_HEADER}: no BFS_NAME_ definitions found")
  endif()
  set(BFS_NAMES ${names} PARENT_SCOPE)
endfunction()

# Replaces each @BFS_NAME_<X>@ in the variable VAR with that name's text;
# a placeholder that names no definition of the header stops the build.
# Nothing else in the text is touched (unlike string(CONFIGURE), which would
# also take ${...} and other @...@ of the text as CMake variables).
function(bfs_names_substitute var)
  bfs_names_read()
  set(text "${${var}}")
  string(REGEX MATCHALL "@BFS_NAME_[A-Z0-9_]+@" used "${text}")
  list(REMOVE_DUPLICATES used)
  foreach(placeholder IN LISTS used)
    string(REGEX REPLACE "^@(.*)@$" "\\1" name "${placeholder}")
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "zandrel: ${placeholder} is not defined in ${BFS_NAMES_HEADER}")
    endif()
    string(REPLACE "${placeholder}" "${${name}}" text "${text}")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Writes OUT, a Perl module of package PACKAGE that exports each name as a
# read-only scalar of the same name ($BFS_NAME_LIBRARY, ...), and makes the
# configure step run again when the header changes.
function(bfs_names_perl_module out package)
  bfs_names_read()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BFS_NAMES_HEADER})
  set(exports)
  set(body)
  foreach(name IN LISTS BFS_NAMES)
    string(REPLACE "'" "\\'" text "${${name}}")
    string(APPEND exports " \$${name}")
    string(APPEND body "*${name} = \\'${text}';\n")
  endforeach()
  file(WRITE ${out}.tmp
    "# Generated at configure time from ${BFS_NAMES_HEADER}; do not edit.\n"
    "# The archive's reserved names, each a read-only scalar named as in the header.\n"
    "package ${package};\n\nuse strict;\nuse warnings;\nuse Exporter 'import';\n\n"
    "our @EXPORT = qw(${exports} );\n\n${body}\n1;\n")
  configure_file(${out}.tmp ${out} COPYONLY)
  file(REMOVE ${out}.tmp)
endfunction()
