# The Windows Perl that the 32-bit Windows launcher binds: a Perl prefix
# made by scripts/win32-perl.sh (bin/ with the interpreter library, lib/
# with Config and the modules, lib/CORE with the headers), named by
# ZANDREL_WIN32_PERL. Its facts are read once, at configure time, from the
# configuration text in lib/Config_heavy.pl and written into
# zandrel_perl_build.h, as the Linux build does from the configured perl.
set(ZANDREL_WIN32_PERL "" CACHE PATH "Prefix of the cross-built Windows Perl the launcher binds (scripts/win32-perl.sh)")
if(NOT ZANDREL_WIN32_PERL)
  return()
endif()

set(zd_w32_config ${ZANDREL_WIN32_PERL}/lib/Config_heavy.pl)
if(NOT EXISTS ${zd_w32_config} OR NOT EXISTS ${ZANDREL_WIN32_PERL}/lib/CORE/perl.h)
  message(FATAL_ERROR "zandrel: ${ZANDREL_WIN32_PERL} is no Windows Perl prefix (lib/Config_heavy.pl and "
                      "lib/CORE/perl.h are missing); make one with scripts/win32-perl.sh")
endif()
file(STRINGS ${zd_w32_config} zd_w32_lines REGEX "^(version|archname|ccflags|usemultiplicity)='")
foreach(line ${zd_w32_lines})
  if(line MATCHES "^([a-z]+)='(.*)'$")
    set(ZD_W32_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT ZD_W32_version OR NOT ZD_W32_archname)
  message(FATAL_ERROR "zandrel: ${zd_w32_config} names no version or archname")
endif()
if(NOT ZD_W32_usemultiplicity STREQUAL "define")
  message(FATAL_ERROR "zandrel: the Windows Perl in ${ZANDREL_WIN32_PERL} is not built with MULTIPLICITY; "
                      "the launcher reaches the interpreter through its structure")
endif()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" ZANDREL_PERL_SERIES "${ZD_W32_version}")
set(ZANDREL_PERL_VERSION ${ZD_W32_version})
set(ZANDREL_PERL_ARCHNAME ${ZD_W32_archname})
set(ZANDREL_PERL_ARCHLIB ${ZANDREL_WIN32_PERL}/lib)
set(ZANDREL_PERL_CORE ${ZANDREL_WIN32_PERL}/lib/CORE)
# The library goes by the archive's name on Windows too: the prefix's
# interpreter library is built under that name, so that the XS modules,
# which import it by name, bind to the copy the launcher loaded.
include(${CMAKE_CURRENT_LIST_DIR}/BfsNames.cmake)
bfs_names_read()
set(ZANDREL_LIBPERL_NAME ${BFS_NAME_LIBRARY})
set(ZANDREL_LIBPERL_PATH ${ZANDREL_WIN32_PERL}/bin/${BFS_NAME_LIBRARY})
set(ZANDREL_PERL_EXE ${ZANDREL_WIN32_PERL}/bin/perl.exe)
# The -D flags the library was compiled with: they shape the interpreter
# structure that the launcher reaches through the headers.
separate_arguments(zd_w32_flags UNIX_COMMAND "${ZD_W32_ccflags}")
set(ZANDREL_PERL_DEFINES)
foreach(flag ${zd_w32_flags})
  if(flag MATCHES "^-D(.+)$")
    list(APPEND ZANDREL_PERL_DEFINES ${CMAKE_MATCH_1})
  endif()
endforeach()
message(STATUS "zandrel: Windows Perl ${ZANDREL_PERL_VERSION} (${ZANDREL_PERL_ARCHNAME}), ${ZANDREL_WIN32_PERL}")

set(ZD_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zandrel_perl_build.h.in ${ZD_GENERATED}/zandrel_perl_build.h @ONLY)
add_library(zd_perl_build INTERFACE)
target_include_directories(zd_perl_build INTERFACE ${ZD_GENERATED})
