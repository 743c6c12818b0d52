# The Perl build that Zandrel binds: read once, at configure time, from the
# Config of the perl named by ZANDREL_PERL (default: the perl on PATH), and
# written into zandrel_perl_build.h for the launcher, the build tool and the
# tests. Nothing else in the tree spells a Perl version or path.
set(ZANDREL_PERL "" CACHE FILEPATH "The perl whose interpreter library Zandrel builds for (default: perl on PATH)")
if(NOT ZANDREL_PERL)
  find_program(ZANDREL_PERL_ON_PATH perl)
  if(NOT ZANDREL_PERL_ON_PATH)
    message(FATAL_ERROR "zandrel: no perl on PATH; install one (Debian: apt-get install perl libperl-dev) "
                        "or name it with -DZANDREL_PERL=/path/to/perl")
  endif()
  set(ZANDREL_PERL_PROGRAM ${ZANDREL_PERL_ON_PATH})
else()
  set(ZANDREL_PERL_PROGRAM ${ZANDREL_PERL})
endif()

# One line per value, "key=value"; the shared library is looked for in the
# interpreter's CORE directory, then along the linker's search path.
execute_process(
  COMMAND ${ZANDREL_PERL_PROGRAM} -MConfig -e [=[
    my $core = "$Config{archlibexp}/CORE";
    my ($lib) = grep { -f } map { "$_/$Config{libperl}" } $core, split ' ', $Config{libpth};
    my @flags = grep { /^-D/ } split ' ', $Config{ccflags};
    print "$_->[0]=$_->[1]\n" for
      [version => $Config{version}], [archname => $Config{archname}],
      [archlib => $Config{archlibexp}], [core => $core], [libperl => $Config{libperl}],
      [libperl_path => $lib // ''], [useshrplib => $Config{useshrplib} // ''],
      [usemultiplicity => $Config{usemultiplicity} // ''], [ccdefines => join(';', @flags)],
      [program => $^X];
  ]=]
  OUTPUT_VARIABLE zd_perl_config RESULT_VARIABLE zd_perl_rc ERROR_VARIABLE zd_perl_err)
if(NOT zd_perl_rc EQUAL 0)
  message(FATAL_ERROR "zandrel: cannot read the Config of ${ZANDREL_PERL_PROGRAM}: ${zd_perl_err}")
endif()
string(REPLACE "\n" ";" zd_perl_lines "${zd_perl_config}")
foreach(line ${zd_perl_lines})
  if(line MATCHES "^([a-z_]+)=(.*)$")
    set(ZD_PERL_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

if(NOT ZD_PERL_useshrplib STREQUAL "true")
  message(FATAL_ERROR "zandrel: ${ZANDREL_PERL_PROGRAM} (Perl ${ZD_PERL_version}) has no shared interpreter "
                      "library (useshrplib is '${ZD_PERL_useshrplib}'); Zandrel loads the interpreter at run "
                      "time and needs a perl built with -Duseshrplib (Debian: package libperl${ZD_PERL_version})")
endif()
if(NOT ZD_PERL_usemultiplicity STREQUAL "define")
  message(FATAL_ERROR "zandrel: ${ZANDREL_PERL_PROGRAM} (Perl ${ZD_PERL_version}) is not built with "
                      "MULTIPLICITY; Zandrel reaches the interpreter through its structure and needs a perl "
                      "built with -Dusemultiplicity (or -Dusethreads), as Debian's is")
endif()
if(NOT ZD_PERL_libperl_path)
  message(FATAL_ERROR "zandrel: the interpreter library ${ZD_PERL_libperl} of ${ZANDREL_PERL_PROGRAM} is "
                      "not installed (looked in ${ZD_PERL_core} and the library path); "
                      "Debian: apt-get install libperl${ZD_PERL_version}")
endif()
if(NOT EXISTS ${ZD_PERL_core}/perl.h)
  message(FATAL_ERROR "zandrel: the headers of ${ZANDREL_PERL_PROGRAM} are missing (${ZD_PERL_core}/perl.h); "
                      "Debian: apt-get install libperl-dev")
endif()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" ZD_PERL_series "${ZD_PERL_version}")
set(ZANDREL_PERL_VERSION ${ZD_PERL_version})
set(ZANDREL_PERL_SERIES ${ZD_PERL_series})
set(ZANDREL_PERL_ARCHNAME ${ZD_PERL_archname})
set(ZANDREL_PERL_ARCHLIB ${ZD_PERL_archlib})
set(ZANDREL_PERL_CORE ${ZD_PERL_core})
set(ZANDREL_LIBPERL_NAME ${ZD_PERL_libperl})
set(ZANDREL_LIBPERL_PATH ${ZD_PERL_libperl_path})
set(ZANDREL_PERL_EXE ${ZD_PERL_program})
set(ZANDREL_PERL_DEFINES ${ZD_PERL_ccdefines})
message(STATUS "zandrel: Perl ${ZANDREL_PERL_VERSION} (${ZANDREL_PERL_ARCHNAME}), ${ZANDREL_LIBPERL_PATH}")

set(ZD_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zandrel_perl_build.h.in ${ZD_GENERATED}/zandrel_perl_build.h @ONLY)
add_library(zd_perl_build INTERFACE)
target_include_directories(zd_perl_build INTERFACE ${ZD_GENERATED})
