// Fuzz target of the timing data file reader, built once for each variant
// of the library. Bytes in as a data file; when the read succeeds, every
// enumerator runs over every monitor, the first monitor and display mode
// are marked, both writers run, and the written data file must read back
// to the same database. Some files are then read once more with one of
// their allocations failing. Every run ends with the whole database freed,
// so a leak shows at once.
#include "fuzz_util.h"

#include "res_dat.h"
#include "res_dat_test.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool SameId(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    char y = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) {
      return false;
    }
  }
  return true;
}

// The database as values, to compare two reads.
struct Snapshot {
  struct Res {
    std::string id;
    int block_index;
  };
  struct Monitor {
    std::string name;
    std::vector<Res> res;
  };
  struct Block {
    std::string id, refresh, text;
    int index;
  };
  std::vector<Monitor> monitors;
  std::vector<Block> blocks;
  std::string bus, addr, def_mode;
  bool has_bus, has_addr;

  bool operator==(const Snapshot &o) const {
    if (monitors.size() != o.monitors.size() || blocks.size() != o.blocks.size() || bus != o.bus ||
        addr != o.addr || def_mode != o.def_mode || has_bus != o.has_bus ||
        has_addr != o.has_addr) {
      return false;
    }
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const Monitor &a = monitors[i];
      const Monitor &b = o.monitors[i];
      if (a.name != b.name || a.res.size() != b.res.size()) {
        return false;
      }
      for (std::size_t k = 0; k < a.res.size(); ++k) {
        // The writer spells a display mode as its block does.
        if (!SameId(a.res[k].id, b.res[k].id) || a.res[k].block_index != b.res[k].block_index) {
          return false;
        }
      }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block &a = blocks[i];
      const Block &b = o.blocks[i];
      if (a.id != b.id || a.refresh != b.refresh || a.text != b.text || a.index != b.index) {
        return false;
      }
    }
    return true;
  }
};

// One line per record, for the report of a failed comparison.
std::string Dump(const Snapshot &s) {
  std::string out = "settings: bus=" + s.bus + " addr=" + s.addr + " def=" + s.def_mode + "\n";
  for (const auto &m : s.monitors) {
    out += "M " + m.name + "\n";
    for (const auto &r : m.res) {
      out += "  R " + r.id + " -> " + std::to_string(r.block_index) + "\n";
    }
  }
  for (const auto &b : s.blocks) {
    out += "T " + std::to_string(b.index) + " " + b.id + " " + b.refresh + " |" + b.text + "|\n";
  }
  return out;
}

void CheckSame(const Snapshot &a, const Snapshot &b) {
  if (!(a == b)) {
    std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", Dump(a).c_str(), Dump(b).c_str());
  }
  FUZZ_CHECK(a == b);
}

std::string Str(const char *s) {
  return s != nullptr ? std::string(s) : std::string();
}

Snapshot Take() {
  Snapshot s;
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    Snapshot::Monitor mon{Str(m->monitor_id_string), {}};
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      mon.res.push_back({Str(r->res_id_string), r->timing_info ? r->timing_info->index : -1});
    }
    s.monitors.push_back(mon);
  }
  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    s.blocks.push_back(
        {Str(t->res_id_string), Str(t->refresh_string), Str(t->info_block), t->index});
  }
  s.has_bus = GetBusType() != nullptr;
  s.has_addr = GetMemAddr() != nullptr;
  s.bus = Str(GetBusType());
  s.addr = Str(GetMemAddr());
  s.def_mode = Str(GetDefaultRes());
  return s;
}

// The longest text the writer may put on a line and still have the
// reader take the line in one piece (255 characters with its prefix).
const std::size_t kLongestPlain = 200;

// Text that the writer puts after "=" and the reader gets back unchanged:
// no quote or ";" (the value rule would cut there), no line end, no
// leading blank (skipped after the "="), no Ctrl-Z (ends the file), short
// enough for one piece.
bool Plain(const std::string &s) {
  if (s.size() > kLongestPlain || (!s.empty() && (s[0] == ' ' || s[0] == '\t'))) {
    return false;
  }
  for (char c : s) {
    if (c == '"' || c == ';' || c == '\n' || c == '\r' || c == 0x1A) {
      return false;
    }
  }
  return true;
}

bool AllPlain(const Snapshot &s) {
  for (const auto &m : s.monitors) {
    if (!Plain(m.name)) {
      return false;
    }
    for (const auto &r : m.res) {
      if (!Plain(r.id)) {
        return false;
      }
    }
  }
  for (const auto &b : s.blocks) {
    if (!Plain(b.id) || !Plain(b.refresh) || b.id.size() + b.refresh.size() > kLongestPlain) {
      return false;
    }
  }
  return Plain(s.bus) && Plain(s.addr) && Plain(s.def_mode);
}

bool InTimingList(const Tag_Timing_Info *t) {
  for (Tag_Timing_Info *p = GetTimingInfoHead(); p != nullptr; p = p->next) {
    if (p == t) {
      return true;
    }
  }
  return false;
}

// What a successful read promises, and the enumerators, marks and writers
// on top of it.
void CheckDatabase() {
  FUZZ_CHECK(GetDefaultRes() != nullptr);
  FUZZ_CHECK(GetMemSize() != nullptr);
#ifdef RES_DAT_MEMCONFIG
  FUZZ_CHECK(GetMemConfig() != nullptr);
#endif

  const char *name = EnumMonitorNames(1);
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    FUZZ_CHECK(name == m->monitor_id_string);
    FUZZ_CHECK(FindMonitorEntry(m->monitor_id_string, GetMonitorEntryHead()) == m);
    name = EnumMonitorNames(0);

    const char *res = EnumResNames(m->monitor_id_string);
    const char *rid = nullptr;
    const char *block = EnumTimingBlocks(m->monitor_id_string, &rid);
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      FUZZ_CHECK(r->timing_info != nullptr); // every display mode is linked
      FUZZ_CHECK(InTimingList(r->timing_info));
      FUZZ_CHECK(res == r->res_id_string);
      FUZZ_CHECK(block == r->timing_info->info_block);
      FUZZ_CHECK(rid == r->timing_info->res_id_string);
      res = EnumResNames(nullptr);
      rid = nullptr;
      block = EnumTimingBlocks(nullptr, &rid);
    }
    FUZZ_CHECK(res == nullptr);
    FUZZ_CHECK(block == nullptr);
  }
  FUZZ_CHECK(name == nullptr);
  FUZZ_CHECK(EnumMonitorNames(0) == nullptr);

  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    FUZZ_CHECK(t->info_block != nullptr && std::strlen(t->info_block) < 5120);
  }

  Tag_Monitor_Entry *first = GetMonitorEntryHead();
  if (first != nullptr) {
    FUZZ_CHECK(GetMarkedMonEntry() == nullptr);
    FUZZ_CHECK(MarkMon(first->monitor_id_string) == 1);
    FUZZ_CHECK(GetMarkedMonEntry() == first);
    if (first->res_list != nullptr) {
      FUZZ_CHECK(MarkRes(first->monitor_id_string, first->res_list->res_id_string) == 1);
      FUZZ_CHECK(first->res_list->marked != 0);
    }
  }

  static const std::string ini = fuzz::ScratchDir::File("out.ini");
  static const std::string dat = fuzz::ScratchDir::File("out.dat");
  res_dat_err_flag = 0;
  unsigned char ini_ok = WriteResIniFile(ini.c_str());
  if (first == nullptr) {
    FUZZ_CHECK(ini_ok == 0 && res_dat_err_flag == 6);
  } else if (first->res_list == nullptr) {
    FUZZ_CHECK(ini_ok == 0 && res_dat_err_flag == 2);
  } else {
    FUZZ_CHECK(ini_ok == 1);
  }
  FUZZ_CHECK(WriteResDatFile(dat.c_str()) == 1);
}

// The written data file with the settings that the writer leaves out
// added: it must read back to the same database.
void CheckReadBack(const Snapshot &before) {
  static const std::string dat = fuzz::ScratchDir::File("out.dat");
  std::FILE *fp = std::fopen(dat.c_str(), "ab");
  FUZZ_CHECK(fp != nullptr);
  std::fputs("MemSize = 1\r\nMemConfig = 1\r\n", fp);
  FUZZ_CHECK(std::fclose(fp) == 0);
  FreeResDat();
  res_dat_err_flag = 0;
  FUZZ_CHECK(ReadDatFile(dat.c_str()) == 1);
  CheckSame(before, Take());
}

uint32_t Hash(const uint8_t *data, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h = (h ^ data[i]) * 16777619u;
  }
  return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  static const std::string input = fuzz::ScratchDir::File("input.dat");
  FUZZ_CHECK(fuzz::WriteWholeFile(input, data, size));

  FUZZ_CHECK(res_dat_live_allocs() == 0);
  res_dat_fail_alloc(0);
  // A successful read leaves the error variable as it was.
  const int kUntouched = 77;
  res_dat_err_flag = kUntouched;
  unsigned char ok = ReadDatFile(input.c_str());
  long allocations = res_dat_alloc_count();
  if (ok == 0) {
    // A file that opens fails only on its content.
    FUZZ_CHECK(res_dat_err_flag == 2);
  } else {
    FUZZ_CHECK(res_dat_err_flag == kUntouched);
    Snapshot before = Take();
    CheckDatabase();
    CheckSame(before, Take()); // the writers and enumerators change nothing
    if (AllPlain(before)) {
      CheckReadBack(before);
    }
  }
  FreeResDat();
  FUZZ_CHECK(res_dat_live_allocs() == 0);

  // One readable input in four is read again with one of its allocations
  // failing (which one follows from the input): a third read on every
  // input would cost more than its share of the fuzzing time.
  uint32_t hash = Hash(data, size);
  if (ok != 0 && allocations > 0 && hash % 4 == 0) {
    long n = 1 + static_cast<long>((hash / 4) % static_cast<uint32_t>(allocations));
    res_dat_fail_alloc(n);
    res_dat_err_flag = 0;
    FUZZ_CHECK(ReadDatFile(input.c_str()) == 0);
    FUZZ_CHECK(res_dat_err_flag == 1);
    res_dat_fail_alloc(0);
    FreeResDat();
    FUZZ_CHECK(res_dat_live_allocs() == 0);
  }
  return 0;
}
