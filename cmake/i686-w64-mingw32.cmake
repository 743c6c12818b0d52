# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
# Executables are 32-bit console programs with the C and C++ runtimes linked
# in statically; tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZANDREL_MINGW_TRIPLE i686-w64-mingw32)
# The POSIX-threads flavour: GoogleTest needs std::mutex, which the win32
# flavour's C++ library lacks. The launcher itself uses no threads.
set(CMAKE_C_COMPILER ${ZANDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZANDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZANDREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZANDREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static zlib of libz-mingw-w64-dev, so that the launcher needs no
# zlib1.dll beside it.
set(ZLIB_INCLUDE_DIR /usr/${ZANDREL_MINGW_TRIPLE}/include CACHE PATH "mingw zlib headers")
set(ZLIB_LIBRARY /usr/${ZANDREL_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "mingw static zlib")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

find_program(ZANDREL_WINE wine)
if(ZANDREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZANDREL_WINE})
endif()
