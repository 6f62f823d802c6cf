# Cross build of native 64-bit Windows programs with Debian's mingw-w64
# toolchain (posix threads). The libraries come from OSTREND_WINDOWS_PREFIX
# (scripts/build-windows makes it) and the toolchain's own folder (zlib);
# nothing of the build machine's own libraries or headers is used. Programs
# are linked statically: they need no DLL beside them. With wine on PATH,
# CTest runs the test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OSTREND_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTREND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTREND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTREND_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OSTREND_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OSTREND_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT OSTREND_WINDOWS_PREFIX)
  if(DEFINED ENV{OSTREND_WINDOWS_PREFIX})
    set(OSTREND_WINDOWS_PREFIX $ENV{OSTREND_WINDOWS_PREFIX})
  else()
    get_filename_component(OSTREND_WINDOWS_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build-win/prefix ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again: they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTREND_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${OSTREND_WINDOWS_PREFIX} /usr/${OSTREND_MINGW_TRIPLE})
set(CMAKE_PREFIX_PATH ${OSTREND_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only, so that every program stands alone (set once the
# system's own settings are read).
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# GCC 12 warns falsely about overlapping copies inside std::string's own
# operator+ when it inlines it for this target.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# pkg-config sees the prefix and the toolchain's folder, never /usr/lib.
set(ENV{PKG_CONFIG_LIBDIR} "${OSTREND_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${OSTREND_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

find_program(OSTREND_WINE wine)
if(OSTREND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREND_WINE})
endif()
