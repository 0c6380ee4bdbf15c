// resdat edid on an EDID that announces every kind of timing, added to both
// bundled kits: the kit checks clean and offers each mode the EDID gives.
#include "cli_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cli::Result;
using cli::Scratch;

// EDID 1.4 without a name descriptor: established timings I and II (every
// bit), standard timings (DMT codes, CVT by the range limits, more in a
// descriptor), CVT 3-byte codes, established timings III, and a CTA-861
// block with two detailed timings.
const char kEveryKind[] = "00ffffffffffff0010ac00000000000000000104000000000000000000000000"
                          "000000ffff80614ca9c0310a818a0101010101010101000000fd00324b1e531e"
                          "04114400ff0f2105000000f800011f287f7f100a2b1c287f1c21000000f7000a"
                          "fffffffffff0000000000000000000fa008bc0a940310a0101010101010a01e4"
                          "02030742421004011d007251d01e206e28550000000000001e8c0ad08a20e02d"
                          "10103e9600000000000018000000000000000000000000000000000000000000"
                          "0000000000000000000000000000000000000000000000000000000000000000"
                          "000000000000000000000000000000000000000000000000000000000000003b";

std::string Bytes(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(EdidKit, EveryKindAddedToEitherKitChecksClean) {
  for (const std::string &kit : {cli::InteractiveKit(), cli::UnattendedKit()}) {
    SCOPED_TRACE(kit);
    Scratch s;
    s.Put("e.bin", Bytes(kEveryKind));
    s.Put("k.dat", cli::ReadFile(kit));
    Result printed = s.Run({"edid", "e.bin"});
    ASSERT_EQ(0, printed.status) << printed.err;
    const size_t modes = Count(printed.out, "\ntiming");
    EXPECT_GT(modes, 60u) << printed.out;
    EXPECT_NE(std::string::npos, printed.out.find("\nname=DEL 0000\n"));

    Result r = s.Run({"edid", "e.bin", "--add-to", "k.dat"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("no name descriptor")) << r.err;
    Result check = s.Run({"check", "k.dat"});
    EXPECT_EQ(0, check.status) << check.out;
    EXPECT_EQ(std::string::npos, check.out.find("error:")) << check.out;
    Result list = s.Run({"list", "k.dat"});
    size_t at = list.out.find("monitor \"DEL 0000\"");
    ASSERT_NE(std::string::npos, at) << list.out;
    size_t end = list.out.find("\nmonitor ", at + 1);
    std::string section =
        list.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_EQ(modes, Count(section, ": block ")) << section;
  }
}

TEST(EdidKit, NameOptionWinsOverTheMadeUpName) {
  Scratch s;
  s.Put("e.bin", Bytes(kEveryKind));
  Result r = s.Run({"edid", "e.bin", "--name", "Wall 27"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\nname=Wall 27\n"));
  EXPECT_EQ(std::string::npos, r.out.find("name=DEL 0000"));
}

} // namespace

TEST(EdidKit, GivenNameReplacesTheOneMadeFromTheId) {
  Scratch s;
  s.Put("e.bin", Bytes(kEveryKind));
  Result r = s.Run({"edid", "e.bin", "--name", "Marlox 24"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\nname=Marlox 24\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("DEL 0000")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("no name descriptor")) << r.out;
  // Other notes stay.
  EXPECT_NE(std::string::npos, r.out.find("\n; ")) << r.out;
}
