// resdat: the kit maintainer's tool for timing data files. It checks a file
// and says where it is wrong, lists what it offers, writes it in canonical
// form, writes the driver INI file, and makes timing blocks from DMT, CVT,
// X11 modelines and a monitor's EDID.
#include "commands.h"
#include "krand_version.h"
#include "support.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Adjacent string literals join with the two macros into one version line at compile time.
const char kVersion[] = "resdat (" KRAND_PACKAGE ") " KRAND_VERSION;

// One subcommand: name is matched exactly against the first argument, run receives the arguments
// after it and returns the exit status, summary is the line in the command list, and help is
// printed as it stands for COMMAND --help.
struct Command {
  const char *name;
  int (*run)(const Args &);
  const char *summary;
  const char *help;
};

// PrintHelp lists commands in this order and main searches them in it. A name that appears twice
// would only ever reach its first entry.
const Command kCommands[] = {
    {"check", CmdCheck, "report what is wrong in timing data files",
     "usage: resdat check FILE... [--no-warn NAME]... [--kit interactive|unattended]\n"
     "\n"
     "Prints one line per finding, in file order: FILE:LINE: error: TEXT [name]\n"
     "or FILE:LINE: warning: TEXT [name].\n"
     "\n"
     "Errors: [read] the installers' reader refuses the file (where it stopped and why);\n"
     "[short-block] a timing block with fewer than the 14 values of a timing record.\n"
     "Warnings (--no-warn NAME silences one):\n"
     "  refresh         vlr more than 1 Hz from dot rate / (H total x V total)\n"
     "  geometry        had/vad differ from the width/height of the block's mode\n"
     "  mode-refresh    the mode's refresh (after its last x) differs from vlr\n"
     "  polarity        hp or vp neither positive nor negative\n"
     "  unused-block    a timing block that no monitor uses\n"
     "  defmode         a DefMode that no monitor offers\n"
     "  empty-monitor   a monitor without modes\n"
     "  duplicate-mode  a monitor offering one mode through two blocks\n"
     "  number          a value with more than a number (hsp=96B, vlr=60 Hz), no digits,\n"
     "                  or more than the installers can store; says what they read\n"
     "  setting         a BusType the installers do not map; in the unattended kit a\n"
     "                  MemSize, MemAddr or MemConfig that is not a number\n"
     "Each finding stands at the line that holds the faulty value.\n"
     "\n"
     "Exit status: 0 without errors, 1 with an error, 2 for a usage error or a file\n"
     "that cannot be opened.\n"},
    {"list", CmdList, "list monitors, modes and settings",
     "usage: resdat list FILE [--json] [--kit interactive|unattended]\n"
     "\n"
     "Each monitor with its modes in file order: the mode, its timing block, the dot\n"
     "clock, the horizontal frequency, the refresh computed and as written (vlr) and\n"
     "the sync polarities, as the installers encode them; then the settings.\n"
     "Where hdr says more than the installers store (they keep the dot clock in\n"
     "steps of 10 kHz: 25.175 MHz becomes 25.17 MHz), a note line under the mode\n"
     "says what they store. --json prints the same as one JSON document.\n"},
    {"ini", CmdIni, "write the driver INI file for one monitor and mode",
     "usage: resdat ini FILE --monitor NAME --mode MODE -o OUT [--kit ...]\n"
     "\n"
     "MODE is a mode as the file writes it, e.g. 800x600x60. OUT is left as it was\n"
     "when the monitor or the mode is missing.\n"},
    {"fmt", CmdFmt, "write a data file in canonical form",
     "usage: resdat fmt FILE [-o OUT] [--check] [--kit ...]\n"
     "\n"
     "Reads FILE and writes it as the library writes a data file (fresh block\n"
     "labels), with its MemSize (and MemConfig) settings; each comment line of FILE\n"
     "stays before the setting, monitor or timing block it stood before. Without -o,\n"
     "FILE itself is replaced atomically (through a symbolic link, its target; a\n"
     "read-only file is refused). --check writes nothing, and prints FILE and exits\n"
     "1 when it is not in canonical form.\n"},
    {"mode", CmdMode, "print a timing block for a mode",
     "usage: resdat mode (--dmt W H R | --cvt W H R [--reduced] | --gtf W H R |\n"
     "                   --modeline TEXT) [--kit interactive|unattended]\n"
     "\n"
     "Prints the 14 lines of a timing block, ready to paste: --dmt from the VESA DMT\n"
     "table, --cvt by the CVT formula (--reduced: reduced blanking), --gtf by the\n"
     "GTF formula with its default curve (as edid-decode --gtf), --modeline from\n"
     "an X11 modeline (clock hdisp hsyncstart hsyncend htotal vdisp vsyncstart\n"
     "vsyncend vtotal [+-]hsync [+-]vsync). The interactive kit writes hdr in MHz,\n"
     "the unattended kit in hexadecimal units of 10 kHz.\n"},
    {"add", CmdAdd, "add a mode to a monitor",
     "usage: resdat add FILE --monitor NAME [--new-monitor] (--dmt W H R |\n"
     "                  --cvt W H R [--reduced] | --gtf W H R | --modeline TEXT)\n"
     "                  [-o OUT] [--kit ...]\n"
     "\n"
     "Adds the mode WxHxR to the monitor, reusing a timing block with the same\n"
     "values. Only the new lines go in (the mode line after the monitor's last, a new\n"
     "block after the last block, a new monitor after the last monitor); every other\n"
     "byte of FILE stays. FILE itself is replaced atomically without -o (through a\n"
     "symbolic link, its target; a read-only file is refused). A monitor that FILE\n"
     "lacks is refused, with the closest names, unless --new-monitor is given; a\n"
     "mode the monitor already has is refused.\n"},
    {"modelines", CmdModelines, "print every mode as an X11 modeline",
     "usage: resdat modelines FILE [--monitor NAME] [--kit ...]\n"},
    {"edid", CmdEdid, "make a monitor section from an EDID",
     "usage: resdat edid (EDIDFILE | --seen N) [--name NAME] [--kit ...]\n"
     "                   [--add-to FILE [--into NAME [--replace]] [-o OUT]]\n"
     "       resdat edid --seen\n"
     "\n"
     "EDIDFILE holds the raw bytes (as /sys/class/drm/*/edid) or a hex dump (as\n"
     "edid-decode and xrandr --verbose print); - reads standard input. Prints a\n"
     "monitor section named by the display name (or --name) with a mode and timing\n"
     "block for each timing of every block that holds timings: the base block\n"
     "(EDID 1.x), CTA-861 blocks (VICs, HDMI VICs, detailed timings, the DisplayID\n"
     "timings they carry), DisplayID 1.3 and 2.x blocks (Types I to X, the timing\n"
     "bitmaps) and VTB-EXT blocks. Interlaced timings, VICs only for YCbCr 4:2:0\n"
     "and other blocks are left out with a note. Notes go into the output as ; lines.\n"
     "--add-to adds the monitor to FILE as add does (notes to standard error); a\n"
     "monitor FILE already has is refused (--name gives another name).\n"
     "\n"
     "--seen lists the monitors a Windows installation has seen (the EDIDs Windows\n"
     "keeps under SYSTEM\\CurrentControlSet\\Enum\\DISPLAY), one line per EDID, tab-\n"
     "separated: number, name, hardware id, instances, preferred mode, the first\n"
     "instance's key. The registry is the one the registry calls reach: on Linux\n"
     "the hives of W32_WINDOWS_DIR or the file W32_REGISTRY names, on Windows this\n"
     "computer's; it is only read. Exit 1 when the installation has seen no monitor\n"
     "with an EDID. --seen N does the above with monitor N's EDID (without a name\n"
     "descriptor, its hardware id names it).\n"
     "--into NAME adds the EDID's modes to the monitor NAME that FILE has: a mode it\n"
     "lacks is added; a mode it has keeps its timing and is named, unless --replace,\n"
     "which gives it the EDID's (a block no mode uses any more goes).\n"},
};

// Used both for a missing command, which exits kExitUsage, and for an explicit request for help,
// which exits kExitOk. Only the name and summary of each command are printed here; the long help
// goes with COMMAND --help.
void PrintHelp() {
  std::printf("usage: resdat COMMAND [ARGS...]\n"
              "       resdat COMMAND --help | resdat --help | resdat --version\n\n"
              "The kit tool for timing data files (RADUDIVA.DAT, RIDURIDE.DAT).\n"
              "A file with a MemConfig setting is read as an unattended-kit file, any\n"
              "other as an interactive-kit file; --kit overrides.\n\n"
              "Commands:\n");
  for (const Command &c : kCommands) {
    std::printf("  %-10s %s\n", c.name, c.summary);
  }
}

} // namespace

// Dispatches on the first argument. The global options are taken only in that position, so "resdat
// check --version" passes --version to check as one of its arguments.
int main(int argc, char **argv) {
  // No command at all: the list goes to standard output, but the status says it was a usage error.
  if (argc < 2) {
    PrintHelp();
    return kExitUsage;
  }
  std::string first = argv[1];
  // "help" as a word works only as the first argument. "resdat help check" still prints the
  // general list, not check's help.
  if (first == "--help" || first == "-h" || first == "help") {
    PrintHelp();
    return kExitOk;
  }
  if (first == "--version") {
    std::printf("%s\n", kVersion);
    return kExitOk;
  }
  // A linear search of the table. The first entry whose name equals the argument runs, and nothing
  // else is tried after it.
  for (const Command &c : kCommands) {
    if (first != c.name) {
      continue;
    }
    // The command sees only argv[2] onward; its own name is already consumed.
    Args args(argv + 2, argv + argc);
    // A --help or -h anywhere in the arguments prints this command's help before any other
    // argument is looked at, so a broken command line still gets help. The scan stops at "--": in
    // "resdat add F -- --help" the second --help is left to the command.
    for (const std::string &a : args) {
      if (a == "--") {
        break;
      }
      if (a == "--help" || a == "-h") {
        std::fputs(c.help, stdout);
        return kExitOk;
      }
    }
    // Both kits release after every command, whichever kit it used and whether it failed. Each
    // release frees the library's one database.
    int rc = c.run(args);
    InteractiveKit().release();
    UnattendedKit().release();
    return rc;
  }
  // Reached only when no table entry matched. The message goes to standard error as "resdat: NAME:
  // ...".
  Complain(first, "no such command (resdat --help lists them)");
  return kExitUsage;
}
