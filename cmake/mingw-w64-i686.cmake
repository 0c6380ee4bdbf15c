# Cross-build of the kit as 32-bit Windows programs (PE32, i386) with
# Debian's MinGW-w64 (g++-mingw-w64-i686, binutils-mingw-w64-i686), for the
# Windows versions whose display-driver model the driver key belongs to:
# Windows NT 4.0, 2000 and XP.
#
# Linked statically like the 64-bit build, so that install.exe needs
# nothing but the system's kernel32, user32, advapi32 and msvcrt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_TRIPLE i686-w64-mingw32)

# The win32 thread model: no libwinpthread, and no thread calls that
# Windows NT 4.0 lacks.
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

# Subsystem and OS version 4.0 in the header: Windows NT 4.0 refuses to
# start a program that asks for a later version. No time stamp in the
# header, so that the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-mwindows -static -static-libgcc -static-libstdc++ -Wl,--major-os-version,4,--minor-os-version,0 -Wl,--major-subsystem-version,4,--minor-subsystem-version,0 -Wl,--no-insert-timestamp")
