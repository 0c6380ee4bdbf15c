// Teardown. The list operations take a list by its first record and leave
// the heads and the enumeration cursors alone; FreeResDat resets them all.
#include "res_dat.h"
#include "res_dat_internal.h"

// Frees every monitor from entry_list on, each with its resolutions.
void FreeMonitorEntryList(Tag_Monitor_Entry *entry_list) {
  while (entry_list != nullptr) {
    Tag_Monitor_Entry *next = entry_list->next;
    res_dat_free(entry_list->monitor_id_string);
    FreeResolutionEntryList(entry_list->res_list);
    res_dat_free(entry_list);
    entry_list = next;
  }
}

// Frees the resolutions; the timing blocks they point at belong to the
// timing list.
void FreeResolutionEntryList(Tag_Resolution_Entry *res_list) {
  while (res_list != nullptr) {
    Tag_Resolution_Entry *next = res_list->next;
    res_dat_free(res_list->res_id_string);
    res_dat_free(res_list);
    res_list = next;
  }
}

// Frees every timing block from timing_list on.
void FreeTimingInfoList(Tag_Timing_Info *timing_list) {
  while (timing_list != nullptr) {
    Tag_Timing_Info *next = timing_list->next;
    res_dat_free(timing_list->res_id_string);
    res_dat_free(timing_list->refresh_string);
    res_dat_free(timing_list->info_block);
    res_dat_free(timing_list);
    timing_list = next;
  }
}

// The whole database goes, and nothing points into it afterwards.
void FreeResDat() {
  ResetEnumCursors();
  FreeMonitorEntryList(GetMonitorEntryHead());
  FreeTimingInfoList(GetTimingInfoHead());
  ResetReaderState();
}
