// Timing bodies made by the kit tool, read by the installers' own record
// encoder (WrTimingBlock of the kit under test) into a scratch registry:
// the record must hold exactly the timing's numbers, and must turn back
// into the timing.
#include "install_test_util.h"
#include "timings.h"
#include "update_registry.h"

#include <string>
#include <vector>

using namespace insttest;

namespace {

class BodyRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    UseRegistry(dir_.File("registry.reg"));
    PutKey(kDriverKey, {});
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE, &key_));
    vref = 0;
  }
  void TearDown() override { RegCloseKey(key_); }

  // The record that the installers write for a body, as 14 values; empty
  // when none was written.
  std::vector<DWORD> Encode(const std::string &body) {
    RegDeleteValueA(key_, kCrtTiming);
    EXPECT_EQ(1, WrTimingBlock(key_, "0x0", body.c_str()));
    Read r = DriverValue(kCrtTiming);
    std::vector<DWORD> v;
    if (!r.found || r.data.size() != 56) {
      ADD_FAILURE() << "no 56-byte record for\n" << body;
      return v;
    }
    for (size_t i = 0; i < 14; ++i) {
      v.push_back(DwordAt(r.data, 4 * i));
    }
    return v;
  }

  // Body -> record -> timing: each value in its place, and the same mode
  // back (the clock to 10 kHz, as the record holds it).
  void Check(const ResdatTiming &t, const std::string &what) {
    SCOPED_TRACE(what);
    std::string body = resdat_format_body(t, kUnattended);
    std::vector<DWORD> v = Encode(body);
    ASSERT_EQ(14u, v.size());
    const DWORD want[14] = {static_cast<DWORD>(t.clock_khz / 10),
                            static_cast<DWORD>(t.hsync_end - t.hsync_start),
                            static_cast<DWORD>(t.htotal - t.hsync_end),
                            static_cast<DWORD>(t.hdisp),
                            static_cast<DWORD>(t.hsync_start - t.hdisp),
                            0,
                            t.hsync_positive ? 1u : 0u,
                            static_cast<DWORD>(resdat_body_refresh(t)),
                            static_cast<DWORD>(t.vsync_end - t.vsync_start),
                            static_cast<DWORD>(t.vtotal - t.vsync_end),
                            static_cast<DWORD>(t.vdisp),
                            static_cast<DWORD>(t.vsync_start - t.vdisp),
                            0,
                            t.vsync_positive ? 1u : 0u};
    for (int i = 0; i < 14; ++i) {
      EXPECT_EQ(want[i], v[i]) << "value " << i << " of\n" << body;
    }
    long values[14];
    for (int i = 0; i < 14; ++i) {
      values[i] = static_cast<long>(v[i]);
    }
    ResdatTiming back{};
    ASSERT_TRUE(resdat_timing_from_record(values, kUnattended, &back));
    ResdatTiming expected = t;
    expected.clock_khz = t.clock_khz / 10 * 10;
    EXPECT_EQ(resdat_format_modeline("m", expected), resdat_format_modeline("m", back));
  }

  TempDir dir_;
  HKEY key_ = nullptr;
};

TEST_F(BodyRoundTrip, EveryDmtMode) {
  int count = 0;
  const ResdatDmtMode *table = resdat_dmt_table(&count);
  for (int i = 0; i < count; ++i) {
    if (table[i].timing.interlaced) {
      continue; // a timing block cannot hold it
    }
    Check(table[i].timing, resdat_format_modeline("dmt", table[i].timing));
  }
}

TEST_F(BodyRoundTrip, CvtModes) {
  if (!resdat_cvt_available()) {
    GTEST_SKIP() << "CVT is not available in this build";
  }
  struct Mode {
    int w, h, r;
    bool reduced;
  };
  const Mode modes[] = {{640, 480, 60, false},   {1366, 768, 60, false}, {1920, 1080, 75, false},
                        {2560, 1600, 60, false}, {1366, 768, 60, true},  {2560, 1600, 120, true}};
  for (const Mode &m : modes) {
    ResdatTiming t{};
    std::string err;
    ASSERT_TRUE(resdat_cvt(m.w, m.h, m.r, m.reduced, &t, &err)) << err;
    Check(t, resdat_format_modeline("cvt", t));
  }
}

// Dot clocks whose plain two-decimal text the installers would read one
// 10 kHz step short (1.15 * 100 = 114.999...), their neighbours, and the
// largest clock a timing may have. Every clock: dotclock_sweep_test.cpp.
TEST_F(BodyRoundTrip, DotClocksAtTheEdge) {
  ResdatTiming t{};
  ASSERT_TRUE(resdat_dmt(640, 480, 60, &t));
  for (long khz : {290L, 570L, 1130L, 1150L, 1151L, 1159L, 2010L, 4020L, 100000L, 163840L, 999990L,
                   1000000L, 10000000L}) {
    t.clock_khz = khz;
    Check(t, "clock " + std::to_string(khz) + " kHz");
  }
}

} // namespace
