# Cross-build of the kit as genuine 64-bit Windows programs with Debian's
# MinGW-w64 (g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64).
#
# The programs are GUI-subsystem executables (WinMain, no console) and are
# linked statically, so that install.exe runs with nothing next to it but
# the system's own user32, advapi32 and kernel32.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
