# Cross-build of the kit as 32-bit Windows programs (PE32, i386) with
# Debian's MinGW-w64 (g++-mingw-w64-i686, binutils-mingw-w64-i686), for the
# Windows versions whose display-driver model the driver key belongs to:
# Windows NT 4.0, 2000 and XP.
#
# Linked statically like the 64-bit build, so that install.exe needs
# nothing but the system's kernel32, user32, advapi32 and msvcrt.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Subsystem and OS version 4.0 in the header: Windows NT 4.0 refuses to
# start a program that asks for a later version. No time stamp in the
# header, so that the same sources give the same bytes.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
       " -Wl,--major-os-version,4,--minor-os-version,0 -Wl,--major-subsystem-version,4,--minor-subsystem-version,0 -Wl,--no-insert-timestamp")
