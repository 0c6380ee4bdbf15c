// Appending records, the identifier rules, and the two passes that run
// once the data file has been read: linking resolutions to their timing
// blocks and dropping the block labels from the identifiers.
#include "res_dat.h"
#include "res_dat_internal.h"

#include <cstring>

Tag_Monitor_Entry *NewMonitorEntry(const char *monitor_id_string) {
  auto *m = static_cast<Tag_Monitor_Entry *>(res_dat_malloc(sizeof(Tag_Monitor_Entry)));
  if (m == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  m->monitor_id_string = res_dat_strdup(monitor_id_string);
  if (m->monitor_id_string == nullptr) {
    res_dat_free(m);
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  m->marked = 0;
  m->res_list = nullptr;
  m->next = nullptr;
  m->line = 0;
  return m;
}

Tag_Resolution_Entry *NewResolutionEntry(const char *res_id_string) {
  auto *r = static_cast<Tag_Resolution_Entry *>(res_dat_malloc(sizeof(Tag_Resolution_Entry)));
  if (r == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  r->res_id_string = res_dat_strdup(res_id_string);
  if (r->res_id_string == nullptr) {
    res_dat_free(r);
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  r->marked = 0;
  r->timing_info = nullptr;
  r->next = nullptr;
  r->line = 0;
  return r;
}

// block_size bytes of info_block, whose last byte is the text's terminator.
Tag_Timing_Info *NewTimingInfo(const char *res_id_string, const char *info_block,
                               short block_size) {
  auto *t = static_cast<Tag_Timing_Info *>(res_dat_malloc(sizeof(Tag_Timing_Info)));
  if (t == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  t->res_id_string = res_dat_strdup(res_id_string);
  if (t->res_id_string == nullptr) {
    res_dat_free(t);
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  t->refresh_string = GetRefreshFromResIDString(t->res_id_string);
  if (t->refresh_string == nullptr) {
    res_dat_free(t->res_id_string);
    res_dat_free(t);
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  t->info_block = static_cast<char *>(res_dat_malloc(static_cast<std::size_t>(block_size)));
  if (t->info_block == nullptr) {
    res_dat_free(t->refresh_string);
    res_dat_free(t->res_id_string);
    res_dat_free(t);
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  std::memcpy(t->info_block, info_block, static_cast<std::size_t>(block_size));
  // The count includes the terminator; making sure of it keeps a caller
  // that got the count wrong from handing out an unterminated text.
  t->info_block[block_size - 1] = '\0';
  t->index = 0;
  t->next = nullptr;
  t->line = 0;
  return t;
}

// Appends a monitor to the list that *list_ptr heads; names are unique.
Tag_Monitor_Entry *AddMonitorEntry(const char *monitor_id_string, Tag_Monitor_Entry **list_ptr) {
  if (FindMonitorEntry(monitor_id_string, *list_ptr) != nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return nullptr;
  }
  Tag_Monitor_Entry *m = NewMonitorEntry(monitor_id_string);
  if (m == nullptr) {
    return nullptr;
  }
  if (*list_ptr == nullptr) {
    *list_ptr = m;
  } else {
    Tag_Monitor_Entry *last = *list_ptr;
    while (last->next != nullptr) {
      last = last->next;
    }
    last->next = m;
  }
  return m;
}

// Appends a resolution to the named monitor's own list; the monitor list
// itself does not change.
Tag_Resolution_Entry *AddResolutionEntry(const char *monitor_id_string, const char *res_id_string,
                                         Tag_Monitor_Entry *monitor_list) {
  Tag_Monitor_Entry *m = FindMonitorEntry(monitor_id_string, monitor_list);
  if (m == nullptr || FindResolutionEntry(res_id_string, m->res_list) != nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return nullptr;
  }
  Tag_Resolution_Entry *r = NewResolutionEntry(res_id_string);
  if (r == nullptr) {
    return nullptr;
  }
  if (m->res_list == nullptr) {
    m->res_list = r;
  } else {
    Tag_Resolution_Entry *last = m->res_list;
    while (last->next != nullptr) {
      last = last->next;
    }
    last->next = r;
  }
  return r;
}

// Appends a timing block holding a copy of block_size bytes of info_block,
// whose last byte is the text's terminator; index is its list position.
Tag_Timing_Info *AddTimingInfo(const char *res_id_string, const char *info_block, short block_size,
                               Tag_Timing_Info **list_ptr) {
  if (FindTimingInfo(res_id_string, *list_ptr) != nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return nullptr;
  }
  if (block_size < 1) {
    res_dat_err_flag = RES_DAT_ERR_DATA; // not even room for the terminator
    return nullptr;
  }
  Tag_Timing_Info *t = NewTimingInfo(res_id_string, info_block, block_size);
  if (t == nullptr) {
    return nullptr;
  }
  if (*list_ptr == nullptr) {
    *list_ptr = t;
  } else {
    Tag_Timing_Info *last = *list_ptr;
    while (last->next != nullptr) {
      last = last->next;
    }
    last->next = t;
    t->index = last->index + 1;
  }
  return t;
}

// Where the identifier proper begins: after the first ":", or at the start
// when there is none.
static const char *IdStart(const char *res_id_string) {
  const char *colon = std::strchr(res_id_string, ':');
  return colon != nullptr ? colon + 1 : res_id_string;
}

// The last lowercase "x" at or after start, or null. Looking no further
// back than start keeps the block identifier from ending before it begins.
static const char *LastX(const char *start) {
  return std::strrchr(start, 'x');
}

bool res_dat_id_well_formed(const char *res_id_string) {
  const char *p = res_id_string; // one pass: every reference of the file comes here
  while (*p != ':') {
    if (*p == '\0') {
      return false;
    }
    ++p;
  }
  while (*++p != 'x') {
    if (*p == '\0') {
      return false;
    }
  }
  return true;
}

// T3:640x480x60 gives 60; without an "x" after the label the refresh is
// empty.
char *GetRefreshFromResIDString(const char *res_id_string) {
  const char *x = LastX(IdStart(res_id_string));
  char *copy = res_dat_strdup(x != nullptr ? x + 1 : "");
  if (copy == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
  }
  return copy;
}

// T3:640x480x60 gives 640x480x60.
char *StripRes(const char *res_id_string) {
  char *copy = res_dat_strdup(IdStart(res_id_string));
  if (copy == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
  }
  return copy;
}

// T3:640x480x60 gives 640x480; without an "x" after the label, the rest of
// the string.
char *StripTiming(const char *res_id_string) {
  const char *start = IdStart(res_id_string);
  const char *x = LastX(start);
  std::size_t len = x != nullptr ? static_cast<std::size_t>(x - start) : std::strlen(start);
  char *copy = res_dat_strndup(start, len);
  if (copy == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
  }
  return copy;
}

// Points every resolution at the timing block its block reference names,
// then drops the label from the resolution's identifier. Stops at the first
// resolution that cannot be done.
unsigned char LinkResEntryToTimingInfo() {
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    // One reference ahead: its block's identifier is on its way while
    // this one is linked (the blocks lie all over the heap).
    std::size_t hash = m->res_list != nullptr ? IndexHash(m->res_list->res_id_string) : 0;
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      std::size_t next_hash = 0;
      if (r->next != nullptr) {
        next_hash = IndexHash(r->next->res_id_string);
        PrefetchLinkTarget(next_hash);
      }
      Tag_Timing_Info *t = FindLinkTarget(r->res_id_string, hash);
      hash = next_hash;
      if (t == nullptr) {
        res_dat_err_flag = RES_DAT_ERR_DATA;
        res_dat_err_line = r->line;
        res_dat_err_what = "resolution names a timing block that the file does not have";
        return 0;
      }
      r->timing_info = t;
      char *id = StripRes(r->res_id_string);
      if (id == nullptr) {
        res_dat_err_flag = RES_DAT_ERR_MEMORY;
        return 0;
      }
      res_dat_free(r->res_id_string);
      r->res_id_string = id;
    }
  }
  return 1;
}

// Cuts every timing block's identifier down to width and height.
unsigned char ReformatTimingInfoResIDStrings() {
  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    char *id = StripTiming(t->res_id_string);
    if (id == nullptr) {
      res_dat_err_flag = RES_DAT_ERR_MEMORY;
      return 0;
    }
    res_dat_free(t->res_id_string);
    t->res_id_string = id;
  }
  return 1;
}
