// What the Linux build answers to --help (the layer's main prints it);
// the Windows program has no command line.
#include "w32_hooks.h"

namespace {

// The text that the layer prints for --help; it has to match the controls and environment
// variables that the program really uses.
const char kHelp[] =
    "Shows the dialog \"Additional Information\" of the Krand display driver's\n"
    "interactive kit and, on OK, writes the monitor, memory size and font size\n"
    "chosen, with the CRT timing record from RADUDIVA.DAT in the system folder, to\n"
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0.\n"
    "On a terminal the dialog is drawn; otherwise it reads actions from standard\n"
    "input, one per line: click ID, select TEXT, dblclick TEXT, close, ok, cancel,\n"
    "state, help. Controls: monitor list 101, \"1 Meg\" to \"4 Meg\" 104 to 107,\n"
    "\"Small\" 113, \"Big\" 114, OK 1, Cancel 2.\n"
    "Environment: W32_SYSTEM_DIR (the system folder), W32_REGISTRY (a REGEDIT4\n"
    "file or a hive), W32_WINDOWS_DIR (an offline installation's Windows folder),\n"
    "W32_DIALOG (script or tui).\n"
    "Exit status: 1 the dialog ended, 255 it cannot be created, 2 usage.\n"
    "See krand-install-interactive(1).\n";

// The constructor of this namespace-scope object runs during static initialization, so the help is
// registered before main starts.
struct Registration {
  Registration() { w32_set_program_help(kHelp); }
} registration;

} // namespace
