// What the Linux build answers to --help (the layer's main prints it);
// the Windows program has no command line.
#include "w32_hooks.h"

namespace {

const char kHelp[] =
    "Writes the Krand display driver's parameters for the Zulvo board, from\n"
    "RIDURIDE.DAT in the system folder, to\n"
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0\n"
    "(monitor type \"Generic\", small fonts). It asks nothing.\n"
    "Environment: W32_SYSTEM_DIR (the system folder), W32_REGISTRY (a REGEDIT4\n"
    "file or a hive), W32_WINDOWS_DIR (an offline installation's Windows folder).\n"
    "Exit status (the Windows program's): 1 the driver is configured, 0 it is not;\n"
    "2 usage.\n"
    "See krand-install-unattended(1).\n";

struct Registration {
  Registration() { w32_set_program_help(kHelp); }
} registration;

} // namespace
