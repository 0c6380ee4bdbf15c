// Marks on monitors and resolutions, which pick the monitor and display
// mode for the driver INI file.
#include "res_dat.h"
#include "res_dat_internal.h"

// Marks the named monitor; other marks stay.
unsigned char MarkMon(const char *monitor_id_string) {
  Tag_Monitor_Entry *m = FindMonitorEntry(monitor_id_string, GetMonitorEntryHead());
  if (m == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MISSING;
    return 0;
  }
  m->marked = 1;
  return 1;
}

// Marks one resolution of the named monitor, and nothing else.
unsigned char MarkRes(const char *monitor_id_string, const char *res_id_string) {
  Tag_Monitor_Entry *m = FindMonitorEntry(monitor_id_string, GetMonitorEntryHead());
  Tag_Resolution_Entry *r =
      m != nullptr ? FindResolutionEntry(res_id_string, m->res_list) : nullptr;
  if (r == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MISSING;
    return 0;
  }
  r->marked = 1;
  return 1;
}

// Clears every mark of monitors and resolutions.
void ClearFFMarks() {
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    m->marked = 0;
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      r->marked = 0;
    }
  }
}

// The first marked monitor in list order, or null.
Tag_Monitor_Entry *GetMarkedMonEntry() {
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    if (m->marked != 0) {
      return m;
    }
  }
  return nullptr;
}
