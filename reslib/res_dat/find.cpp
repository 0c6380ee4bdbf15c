// Lookups by identifier. They walk from the record given, compare without
// regard to the case of A to Z and never touch res_dat_err_flag.
#include "res_dat.h"
#include "res_dat_internal.h"

// First monitor of the list whose name equals monitor_id_string.
Tag_Monitor_Entry *FindMonitorEntry(const char *monitor_id_string, Tag_Monitor_Entry *entry_list) {
  for (Tag_Monitor_Entry *m = entry_list; m != nullptr; m = m->next) {
    if (res_dat_id_equal(m->monitor_id_string, monitor_id_string)) {
      return m;
    }
  }
  return nullptr;
}

// First resolution of the list with that identifier.
Tag_Resolution_Entry *FindResolutionEntry(const char *res_id_string,
                                          Tag_Resolution_Entry *res_list) {
  for (Tag_Resolution_Entry *r = res_list; r != nullptr; r = r->next) {
    if (res_dat_id_equal(r->res_id_string, res_id_string)) {
      return r;
    }
  }
  return nullptr;
}

// First timing block of the list with that identifier.
Tag_Timing_Info *FindTimingInfo(const char *res_id_string, Tag_Timing_Info *timing_list) {
  for (Tag_Timing_Info *t = timing_list; t != nullptr; t = t->next) {
    if (res_dat_id_equal(t->res_id_string, res_id_string)) {
      return t;
    }
  }
  return nullptr;
}
