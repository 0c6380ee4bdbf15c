// Enumerators: each hands out one entry per call and keeps its place in a
// cursor of its own, so that enumerations of different kinds can interleave.
#include "res_dat.h"
#include "res_dat_internal.h"

static Tag_Monitor_Entry *enum_monitor_ptr = nullptr;
static Tag_Resolution_Entry *enum_resolution_ptr = nullptr;
static Tag_Resolution_Entry *enum_timing_ptr = nullptr;

void ResetEnumCursors() {
  enum_monitor_ptr = nullptr;
  enum_resolution_ptr = nullptr;
  enum_timing_ptr = nullptr;
}

// Next monitor name; a nonzero first_time starts again at the first.
const char *EnumMonitorNames(unsigned char first_time) {
  if (first_time != 0) {
    enum_monitor_ptr = GetMonitorEntryHead();
  }
  if (enum_monitor_ptr == nullptr) {
    return nullptr;
  }
  const char *name = enum_monitor_ptr->monitor_id_string;
  enum_monitor_ptr = enum_monitor_ptr->next;
  return name;
}

// The resolutions of the monitor named in a restarting call, one by one; a
// null name continues.
const char *EnumResNames(const char *monitor_id_string) {
  if (monitor_id_string != nullptr) {
    Tag_Monitor_Entry *m = FindMonitorEntry(monitor_id_string, GetMonitorEntryHead());
    enum_resolution_ptr = m != nullptr ? m->res_list : nullptr;
  }
  if (enum_resolution_ptr == nullptr) {
    return nullptr;
  }
  const char *id = enum_resolution_ptr->res_id_string;
  enum_resolution_ptr = enum_resolution_ptr->next;
  return id;
}

// The timing blocks of a monitor, one per resolution in its order: returns
// the block text and puts the block's identifier into
// *resolution_id_string. A resolution that has no block (the database was
// not linked) is passed over rather than ending the walk, so the blocks
// that do exist are all handed out.
const char *EnumTimingBlocks(const char *monitor_id_string, const char **resolution_id_string) {
  if (monitor_id_string != nullptr) {
    Tag_Monitor_Entry *m = FindMonitorEntry(monitor_id_string, GetMonitorEntryHead());
    enum_timing_ptr = m != nullptr ? m->res_list : nullptr;
  }
  while (enum_timing_ptr != nullptr && enum_timing_ptr->timing_info == nullptr) {
    enum_timing_ptr = enum_timing_ptr->next;
  }
  if (enum_timing_ptr == nullptr) {
    return nullptr;
  }
  Tag_Timing_Info *t = enum_timing_ptr->timing_info;
  *resolution_id_string = t->res_id_string;
  enum_timing_ptr = enum_timing_ptr->next;
  return t->info_block;
}
