# Read after project() in a build with cmake/mingw-w64.cmake, once the
# system's own settings (which prefer import libraries of DLLs) are in place:
# static archives only, so that every program stands alone.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
