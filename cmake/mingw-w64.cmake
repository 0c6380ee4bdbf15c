# What the two MinGW-w64 toolchain files share: set CMAKE_SYSTEM_PROCESSOR
# (i686 or x86_64), then include this file. It finds Debian's cross
# compilers and windres for that architecture, looks for libraries and
# headers below their root only, and links statically.
set(CMAKE_SYSTEM_NAME Windows)

set(MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

# Prefer the win32 thread model: it needs no libwinpthread, not even a
# static one, and no thread calls that Windows NT 4.0 lacks.
foreach(lang_tool IN ITEMS "C;gcc" "CXX;g++")
  list(GET lang_tool 0 lang)
  list(GET lang_tool 1 tool)
  find_program(MINGW_${lang}_COMPILER NAMES ${MINGW_TRIPLE}-${tool}-win32 ${MINGW_TRIPLE}-${tool} REQUIRED)
  set(CMAKE_${lang}_COMPILER ${MINGW_${lang}_COMPILER})
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GUI-subsystem programs (WinMain, no console), linked statically so that
# install.exe needs nothing next to it but the system's own libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mwindows -static -static-libgcc -static-libstdc++")
