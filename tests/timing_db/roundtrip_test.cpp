// A kit read, written with WriteResDatFile and read back gives the same
// database.
#include "res_dat.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testutil::ReadFile;
using testutil::SourcePath;
using testutil::TempDir;

// The database and settings as text, one record a line. A resolution's link
// is shown as the position of its block in the timing list, found by
// pointer, so a link into the wrong record or outside the list shows.
std::string Snapshot() {
  std::string s;
  for (const char *v : {GetBusType(), GetMemAddr(), GetDefaultRes(), GetMemSize()}) {
    s += std::string("S ") + (v != nullptr ? v : "(none)") + "\n";
  }
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    s += "M " + std::string(m->monitor_id_string) + "\n";
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      int pos = 0;
      Tag_Timing_Info *t = GetTimingInfoHead();
      while (t != nullptr && t != r->timing_info) {
        t = t->next;
        ++pos;
      }
      s += "  R " + std::string(r->res_id_string) + " -> " +
           (t != nullptr ? std::to_string(pos) : "not in list") + "\n";
    }
  }
  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    s += "T " + std::to_string(t->index) + " " + t->res_id_string + " " + t->refresh_string + " |" +
         t->info_block + "|\n";
  }
  return s;
}

// A bundled kit's file, below the source folder.
struct KitFile {
  const char *path;
};

// Its file name, for the test's name: "RADUDIVA.DAT".
void PrintTo(const KitFile &k, std::ostream *os) {
  std::string path = k.path;
  *os << path.substr(path.rfind('/') + 1);
}

class RoundTrip : public testutil::DbTest, public ::testing::WithParamInterface<KitFile> {};

TEST_P(RoundTrip, ReadsBackRecordForRecord) {
  TempDir dir;
  ASSERT_EQ(ReadDatFile(SourcePath(GetParam().path).c_str()), 1) << res_dat_err_flag;
  const std::string before = Snapshot();
  ASSERT_NE(GetMonitorEntryHead(), nullptr);
  ASSERT_NE(GetTimingInfoHead(), nullptr);

  const std::string written = dir.path() + "/WRITTEN.DAT";
  ASSERT_EQ(WriteResDatFile(written.c_str()), 1);
  std::string required = std::string("MemSize = ") + GetMemSize() + "\r\n";
#ifdef RES_DAT_MEMCONFIG
  required += std::string("MemConfig = ") + GetMemConfig() + "\r\n";
#endif

  // As written, the file lacks the required MemSize (and MemConfig).
  FreeResDat();
  EXPECT_EQ(ReadDatFile(written.c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 2);

  const std::string completed = dir.Write("COMPLETE.DAT", ReadFile(written) + required);
  FreeResDat();
  ASSERT_EQ(ReadDatFile(completed.c_str()), 1) << res_dat_err_flag;
  EXPECT_EQ(Snapshot(), before);

  // Writing the database read back gives the same file again.
  const std::string again = dir.path() + "/AGAIN.DAT";
  ASSERT_EQ(WriteResDatFile(again.c_str()), 1);
  EXPECT_EQ(ReadFile(again), ReadFile(written));
}

#ifdef RES_DAT_MEMCONFIG
INSTANTIATE_TEST_SUITE_P(Kits, RoundTrip,
                         ::testing::Values(KitFile{"sample/unattended/system32/RIDURIDE.DAT"}));
#else
INSTANTIATE_TEST_SUITE_P(Kits, RoundTrip,
                         ::testing::Values(KitFile{"sample/interactive/system32/RADUDIVA.DAT"},
                                           KitFile{"sample/unattended/system32/RIDURIDE.DAT"}));
#endif

} // namespace
