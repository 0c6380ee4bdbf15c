// Every dot clock a timing body can carry, through the installers' record
// encoder (WrTimingBlock of the kit under test): the record's value 0 must
// be exactly the clock's 10 kHz count. The registry is a stand-in
// (one_key_registry.h) that keeps the last record in memory, so that a
// hundred thousand blocks cost no file access; timings_roundtrip_test.cpp
// does the same against a registry file for a table of modes.
#include "timings.h"
#include "update_registry.h"

#include "../one_key_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#ifdef INSTALL_UNATTENDED
const bool kUnattended = true;
#else
const bool kUnattended = false;
#endif

// Value 0 of the record that the installers make of the clock's body, or
// -1 when they wrote none.
long long DotRateRead(ResdatTiming t, long khz) {
  t.clock_khz = khz;
  std::string body = resdat_format_body(t, kUnattended);
  one_key::Clear();
  vref = 0;
  const std::vector<BYTE> &last_record = one_key::writes.data;
  if (WrTimingBlock(one_key::Key(), "640x480", body.c_str()) != 1 || last_record.size() != 56) {
    return -1;
  }
  return static_cast<long long>(last_record[0]) | (static_cast<long long>(last_record[1]) << 8) |
         (static_cast<long long>(last_record[2]) << 16) |
         (static_cast<long long>(last_record[3]) << 24);
}

// From 0.01 MHz to 1 GHz in 10 kHz steps, and every kHz up to 30 MHz.
TEST(DotClockSweep, TheInstallersReadEveryClockExactly) {
  ResdatTiming t{};
  ASSERT_TRUE(resdat_dmt(640, 480, 60, &t));
  long wrong = 0;
  std::string first_wrong;
  auto probe = [&](long khz) {
    if (DotRateRead(t, khz) != khz / 10 && wrong++ == 0) {
      t.clock_khz = khz;
      std::string body = resdat_format_body(t, kUnattended);
      first_wrong = std::to_string(khz) + " kHz: " + body.substr(0, body.find('\n'));
    }
  };
  for (long khz = 10; khz <= 1000000; khz += 10) {
    probe(khz);
  }
  for (long khz = 1; khz < 30000; ++khz) {
    if (khz % 10 != 0) {
      probe(khz);
    }
  }
  EXPECT_EQ(0, wrong) << "first: " << first_wrong;
}

} // namespace
