# `cpack -G DEB` in a build directory: zandrel_<version>_<arch>.deb with what
# `cmake --install` installs (the tool, its launcher(s), the manual page, the
# bash completion), for the Debian release it was built on. The package
# depends on the interpreter library that the tool bundles into every
# executable (it reads that file at build time) and on the perl that compiles
# and traces the programs.

# The Debian package that holds a file, or "" where dpkg does not know it.
function(zd_package_of file out)
  set(pkg "")
  find_program(ZD_DPKG_QUERY dpkg-query)
  if(ZD_DPKG_QUERY AND EXISTS "${file}")
    get_filename_component(real "${file}" REALPATH)
    foreach(candidate "${file}" "${real}")
      execute_process(COMMAND ${ZD_DPKG_QUERY} -S "${candidate}"
        OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND found MATCHES "^([^:, ]+)")
        set(pkg "${CMAKE_MATCH_1}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${pkg}" PARENT_SCOPE)
endfunction()

zd_package_of("${ZANDREL_LIBPERL_PATH}" zd_libperl_package)
if(NOT zd_libperl_package)
  # Not from a package (a perl built by hand): the package cannot name it.
  set(zd_libperl_package "")
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE zd_arch
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT zd_arch)
  set(zd_arch amd64)
endif()
# The C library this build links: the package needs it or a newer one.
execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE zd_glibc
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "[0-9]+\\.[0-9]+" zd_glibc "${zd_glibc}")

set(zd_depends "perl")
if(zd_libperl_package)
  string(APPEND zd_depends ", ${zd_libperl_package}")
endif()
if(zd_glibc)
  string(APPEND zd_depends ", libc6 (>= ${zd_glibc})")
endif()
string(APPEND zd_depends ", libstdc++6, libgcc-s1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zandrel developers <zandrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes a Perl program into one self-contained executable")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "makes a Perl program into one self-contained executable\nzandrel build SCRIPT writes an executable that carries the script, the\nmodules and shared objects it needs and the Perl interpreter library, and\nruns on a machine that has no Perl.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${zd_arch})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${zd_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmodule-scandeps-perl")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the two native programs: the Windows files beside them are not for
# this machine's strip.
set(CPACK_STRIP_FILES "bin/zandrel;lib/zandrel/zandrel-launcher")
include(CPack)
