# Removes every file listed in install_manifest.txt (written by the last
# cmake --install of this build directory), then the manifest.
if(NOT EXISTS install_manifest.txt)
  message(FATAL_ERROR "uninstall: no install_manifest.txt here: nothing was installed from this build directory")
endif()
file(STRINGS install_manifest.txt files)
foreach(f IN LISTS files)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  endif()
endforeach()
file(REMOVE install_manifest.txt)
