# Cross-build of the kit as genuine 64-bit Windows programs with Debian's
# MinGW-w64 (g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64).
#
# The programs are GUI-subsystem executables (WinMain, no console) and are
# linked statically, so that install.exe runs with nothing next to it but
# the system's own user32, advapi32 and kernel32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)

# Prefer the win32 thread model: it needs no libwinpthread, not even a
# static one.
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

set(CMAKE_EXE_LINKER_FLAGS_INIT "-mwindows -static -static-libgcc -static-libstdc++")
