// The monitors a Windows installation has seen. Windows (2000 and later)
// keeps the EDID of each monitor it has met under
// SYSTEM\CurrentControlSet\Enum\DISPLAY\<hardware id>\<instance>\Device
// Parameters, value EDID. Read through the registry calls, read only: the
// layer's registry on Linux (W32_WINDOWS_DIR, W32_REGISTRY), the running
// registry on Windows.
#ifndef RESDAT_SEEN_H
#define RESDAT_SEEN_H

#include <string>
#include <vector>

struct SeenMonitor {
  std::string hardware_id;            // the key below Enum\DISPLAY, e.g. "SEC5441"
  std::vector<std::string> instances; // the instances' keys (full paths), in the registry's order
  std::vector<unsigned char> edid;    // the same bytes in each of them
  std::string name;                   // the display name descriptor, else the hardware id
  std::string preferred;              // the preferred mode ("1920x1080x60"), "" without one
};

struct SeenRegistry {
  // The registry read and its control set, for messages: "hive FILE
  // (CurrentControlSet = ControlSet001, Select\Current = 1;
  // W32_WINDOWS_DIR=DIR)".
  std::string where;
  // The Enum\DISPLAY key, with the control set it stands in where known.
  std::string display;
  // One per distinct EDID that reads as one, in the order of their first
  // instance.
  std::vector<SeenMonitor> monitors;
  bool display_exists = false; // the Enum\DISPLAY key
  int instances = 0;           // instance keys below it
  int without_edid = 0;        // of those, without Device Parameters\EDID
  int unreadable = 0;          // of those, with an EDID that does not read as one
};

// Reads them: kExitOk (with no monitors when the installation has seen
// none); kExitFail when the registry cannot be read, said on standard
// error. Instances whose EDID cannot be read are left out with a line on
// standard error.
int ReadSeenMonitors(SeenRegistry *out);

// Why the installation has seen no monitor with an EDID, for its message.
std::string NoMonitorSeen(const SeenRegistry &reg);

// The monitors as `resdat edid --seen` lists them: one line each, tab-
// separated: number, name, hardware id, instances, preferred mode ("-"
// without one), the first instance's key.
std::string SeenListing(const SeenRegistry &reg);

#endif
