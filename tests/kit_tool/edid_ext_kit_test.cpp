// resdat edid on whole EDIDs with extension blocks, one per kind of block
// (edid_ext_cases.h), added to both bundled kits: each kit checks clean and
// offers every mode the EDID gives, with the timing the EDID gives.
#include "cli_util.h"
#include "edid_ext_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cli::Result;
using cli::Scratch;

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(EdidExtKit, EveryKindAddedToEitherKitChecksClean) {
  for (const edidext::KindCase &c : edidext::Cases()) {
    SCOPED_TRACE(c.what);
    for (const std::string &kit : {cli::InteractiveKit(), cli::UnattendedKit()}) {
      SCOPED_TRACE(kit);
      Scratch s;
      s.Put("e.bin", std::string(c.bytes.begin(), c.bytes.end()));
      s.Put("k.dat", cli::ReadFile(kit));
      Result printed = s.Run({"edid", "e.bin"});
      ASSERT_EQ(0, printed.status) << printed.err;
      EXPECT_EQ(c.ids.size(), Count(printed.out, "\ntiming")) << printed.out;
      for (const std::string &id : c.ids) {
        EXPECT_NE(std::string::npos, printed.out.find(":" + id + "]\n")) << id;
      }
      Result r = s.Run({"edid", "e.bin", "--name", "Wall", "--add-to", "k.dat"});
      ASSERT_EQ(0, r.status) << r.err;
      Result check = s.Run({"check", "k.dat"});
      EXPECT_EQ(0, check.status) << check.out;
      EXPECT_EQ(std::string::npos, check.out.find("error:")) << check.out;
      Result list = s.Run({"list", "k.dat"});
      size_t at = list.out.find("monitor \"Wall\"");
      ASSERT_NE(std::string::npos, at) << list.out;
      size_t end = list.out.find("\nmonitor ", at + 1);
      std::string section =
          list.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      EXPECT_EQ(c.ids.size(), Count(section, ": block ")) << section;
    }
  }
}

} // namespace
