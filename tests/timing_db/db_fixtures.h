// Small helpers for building and inspecting the database in the library's
// own tests.
#ifndef RES_DAT_DB_FIXTURES_H
#define RES_DAT_DB_FIXTURES_H

#include "res_dat.h"
#include "res_dat_test.h"
#include "test_util.h"

#include <string>
#include <vector>

namespace dbfix {

// The settings that every variant requires.
inline std::string RequiredSettings() {
#ifdef RES_DAT_MEMCONFIG
  return "DefMode = 640x480x60\nMemSize = 4\nMemConfig = 1\n";
#else
  return "DefMode = 640x480x60\nMemSize = 4\n";
#endif
}

// Writes text as a data file and reads it.
inline unsigned char ReadText(const testutil::TempDir &dir, const std::string &text) {
  std::string path = dir.Write("TEST.DAT", text);
  return ReadDatFile(path.c_str());
}

inline std::vector<std::string> MonitorNames() {
  std::vector<std::string> out;
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    out.push_back(m->monitor_id_string);
  }
  return out;
}

// The whole database in one line per record, for comparing states:
// "M name", "  R id -> index", "T index id refresh |body|".
inline std::string Dump() {
  std::string s;
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    s += "M " + std::string(m->monitor_id_string) + (m->marked ? " *" : "") + "\n";
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      s += "  R " + std::string(r->res_id_string) + (r->marked ? " *" : "") + " -> " +
           (r->timing_info != nullptr ? std::to_string(r->timing_info->index) : "null") + "\n";
    }
  }
  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    s += "T " + std::to_string(t->index) + " " + t->res_id_string + " " + t->refresh_string + " |" +
         t->info_block + "|\n";
  }
  return s;
}

// Fixture for tests that also check that nothing of the library leaks.
class LeakCheckedDbTest : public testutil::DbTest {
protected:
  void SetUp() override {
    testutil::DbTest::SetUp();
    res_dat_fail_alloc(0);
    base_allocs_ = res_dat_live_allocs();
    base_bytes_ = res_dat_live_bytes();
  }
  void TearDown() override {
    testutil::DbTest::TearDown();
    res_dat_fail_alloc(0);
    EXPECT_EQ(res_dat_live_allocs(), base_allocs_) << "library blocks left after FreeResDat";
    EXPECT_EQ(res_dat_live_bytes(), base_bytes_);
  }
  long base_allocs_ = 0;
  long base_bytes_ = 0;
};

} // namespace dbfix

#endif
