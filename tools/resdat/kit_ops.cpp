// The library behind the operations of kit.h: the kit tool's build of it
// (res_dat_anykit), told before each read which kit's rules to apply.
#include "kit.h"

#include "res_dat.h"

#include <unordered_map>

namespace {

// Both kits' operation tables point here. FreeResDat acts on the library's single database, so
// releasing through either kit empties whatever the last read left.
void Release() {
  FreeResDat();
}

// Rebuilds db from scratch out of the library's linked lists. Blocks are copied first so that each
// mode can refer to its block by position. A mode whose timing_info pointer is not among the
// listed blocks gets -1 as its block.
void Copy(KitDb *db) {
  *db = KitDb{};
  // Maps a library block pointer to its position in db->blocks. For example, the third block read
  // maps to 2.
  std::unordered_map<const Tag_Timing_Info *, int> blocks;
  for (const Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    blocks.emplace(t, static_cast<int>(db->blocks.size()));
    db->blocks.push_back(KitBlock{t->res_id_string, t->refresh_string, t->info_block, t->line});
  }
  for (const Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    KitMonitor monitor{m->monitor_id_string, {}, m->line};
    for (const Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      auto it = blocks.find(r->timing_info);
      monitor.modes.push_back(
          KitMode{r->res_id_string, it != blocks.end() ? it->second : -1, r->line});
    }
    db->monitors.push_back(std::move(monitor));
  }
  // The fixed order here is the table order of KitDb::settings. Each getter returns null when the
  // setting is absent.
  const struct {
    const char *name;
    const char *value;
  } settings[] = {
      {"BusType", GetBusType()}, {"MemAddr", GetMemAddr()},     {"DefMode", GetDefaultRes()},
      {"MemSize", GetMemSize()}, {"MemConfig", GetMemConfig()},
  };
  // Only settings with a value go in, so db->settings holds the present ones in this order. Each
  // carries the line the library recorded for it.
  for (const auto &s : settings) {
    if (s.value != nullptr) {
      db->settings.push_back(KitSetting{s.name, s.value, GetSettingLine(s.name)});
    }
  }
}

// FreeResDat comes before SetResDatKit so the kit is chosen for an empty library. The error flag
// is zeroed so that a failure reports this read's code, not an earlier one. On failure db is left
// as it was, and err->what is "" when the library gave no words.
bool ReadAs(int kit, const char *path, KitDb *db, KitReadError *err) {
  FreeResDat();
  SetResDatKit(kit);
  res_dat_err_flag = 0;
  if (ReadDatFile(path) == 0) {
    err->code = res_dat_err_flag;
    err->line = res_dat_err_line;
    err->what = res_dat_err_what != nullptr ? res_dat_err_what : "";
    return false;
  }
  Copy(db);
  return true;
}

// Fixes the kit as a template argument so each instance matches the plain function pointer
// KitOps::read expects.
template <int Kit> bool Read(const char *path, KitDb *db, KitReadError *err) {
  return ReadAs(Kit, path, db, err);
}

bool WriteDat(const char *path, int *code) {
  if (WriteResDatFile(path) == 0) {
    *code = res_dat_err_flag;
    return false;
  }
  return true;
}

// Marks from an earlier call are cleared first. The monitor is checked before the mode, so why
// names the first thing missing. Only RES_DAT_ERR_INI_FILE is told apart from the library's other
// refusals.
bool WriteIni(const char *path, const char *monitor, const char *mode, std::string *why) {
  ClearFFMarks();
  if (MarkMon(monitor) == 0) {
    *why = std::string("no monitor \"") + monitor + "\"";
    return false;
  }
  if (MarkRes(monitor, mode) == 0) {
    *why = std::string("the monitor \"") + monitor + "\" has no mode \"" + mode + "\"";
    return false;
  }
  if (WriteResIniFile(path) == 0) {
    *why = res_dat_err_flag == RES_DAT_ERR_INI_FILE ? "cannot be written"
                                                    : "the library refused to write it";
    return false;
  }
  return true;
}

} // namespace

// A function-local static: built once, and every call returns the same object, so callers can
// compare kits by address.
const KitOps &InteractiveKit() {
  static const KitOps ops = {"interactive", false,    Read<RES_DAT_KIT_INTERACTIVE>,
                             WriteDat,      WriteIni, Release};
  return ops;
}

const KitOps &UnattendedKit() {
  static const KitOps ops = {"unattended", true,     Read<RES_DAT_KIT_UNATTENDED>,
                             WriteDat,     WriteIni, Release};
  return ops;
}

bool ReadByFileKit(const char *path, KitDb *db, KitReadError *err, const KitOps **kit) {
  // The library's own rule for either kit's file: MemConfig is read when
  // the file has it and required of no file.
  bool ok = ReadAs(RES_DAT_KIT_FOLLOW_FILE, path, db, err);
  // Decided even after a failed read, from what was read up to the failure. A MemConfig with a
  // value, or a MemConfig setting line the library recorded, makes it the unattended kit.
  bool unattended = GetMemConfig() != nullptr || GetSettingLine("MemConfig") != 0;
  *kit = unattended ? &UnattendedKit() : &InteractiveKit();
  return ok;
}
