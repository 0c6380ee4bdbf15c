// The installer's script as our reader sees it must be the template that
// the Windows build gets from windres. Skipped where no windres exists.
#include "rc_parse.h"
#include "test_rc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Reads little-endian fields from the compiled .res bytes starting at offset p; b is held by
// reference, so the bytes must outlive the reader.
struct ResReader {
  const std::string &b;
  std::size_t p;
  // Turns false on the first read past the end and stays false; such reads return 0, so callers
  // check ok after a run of reads.
  bool ok = true;

  uint16_t Word() {
    if (p + 2 > b.size()) {
      ok = false;
      return 0;
    }
    uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(b[p]) |
                                       static_cast<unsigned char>(b[p + 1]) << 8);
    p += 2;
    return v;
  }
  // The low word is read in its own statement because the order of two calls within one expression
  // is unspecified.
  uint32_t Dword() {
    uint32_t lo = Word();
    return lo | static_cast<uint32_t>(Word()) << 16;
  }
  // A name or ordinal: ordinals come back as "#<n>"; names in 8 bits.
  std::string name_or_id() {
    // The marker 0xFFFF means an ordinal word follows; otherwise a NUL-ended run of 16-bit
    // characters follows, and a lone 0 gives "" for an absent menu or class.
    if (p + 2 <= b.size() && static_cast<unsigned char>(b[p]) == 0xFF &&
        static_cast<unsigned char>(b[p + 1]) == 0xFF) {
      p += 2;
      return "#" + std::to_string(Word());
    }
    std::string s;
    for (uint16_t c = Word(); ok && c != 0; c = Word()) {
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  // Rounds p up to a multiple of 4: 13 becomes 16 and 16 stays 16; each control in a dialog
  // template starts on such a boundary.
  void align() { p = (p + 3) & ~static_cast<std::size_t>(3); }
};

std::string find_windres() {
  // Tries the cross-compiler names before plain windres; an empty result makes the test skip.
  for (const char *name : {"x86_64-w64-mingw32-windres", "i686-w64-mingw32-windres", "windres"}) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      return name;
    }
  }
  return std::string();
}

TEST(RcWindres, SameTemplateAsTheResourceCompiler) {
  std::string windres = find_windres();
  if (windres.empty()) {
    GTEST_SKIP() << "no windres here";
  }
  char dir[] = "/tmp/krand-rc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string res = std::string(dir) + "/install.res";
  std::string src = std::string(KRAND_SOURCE_DIR) + "/install/interactive";
  // Runs windres from the source directory so the relative name install.rc resolves, writing the
  // binary .res into the temporary directory.
  std::string cmd = "cd '" + src + "' && " + windres + " -O res install.rc -o '" + res + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string bytes;
  {
    std::ifstream in(res, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
  }
  unlink(res.c_str());
  rmdir(dir);

  std::vector<RcDialog> dialogs;
  std::string error;
  ASSERT_TRUE(rc_parse(install_script(), &dialogs, &error)) << error;
  ASSERT_EQ(dialogs.size(), 1u);
  const RcDialog &ours = dialogs[0];

  bool found = false;
  std::size_t pos = 0;
  // Each .res entry begins with its data size, header size, type and name; type #5 is a dialog.
  while (pos + 8 <= bytes.size()) {
    ResReader h{bytes, pos};
    uint32_t data_size = h.Dword();
    uint32_t header_size = h.Dword();
    std::string type = h.name_or_id();
    std::string name = h.name_or_id();
    ASSERT_TRUE(h.ok);
    ASSERT_LE(pos + header_size + data_size, bytes.size());
    if (type == "#5") {
      found = true;
      EXPECT_EQ(name, ours.name);
      // The dialog template follows the header: style, extended style, control count, x, y, cx,
      // cy, menu, class, caption, then font size and name, which are present here because the
      // install dialog sets DS_SETFONT.
      ResReader r{bytes, pos + header_size};
      EXPECT_EQ(r.Dword(), ours.style);
      EXPECT_EQ(r.Dword(), ours.exstyle);
      uint16_t count = r.Word();
      EXPECT_EQ(static_cast<int16_t>(r.Word()), ours.x);
      EXPECT_EQ(static_cast<int16_t>(r.Word()), ours.y);
      EXPECT_EQ(static_cast<int16_t>(r.Word()), ours.cx);
      EXPECT_EQ(static_cast<int16_t>(r.Word()), ours.cy);
      EXPECT_EQ(r.name_or_id(), ""); // no menu
      EXPECT_EQ(r.name_or_id(), ""); // no class of its own
      EXPECT_EQ(r.name_or_id(), ours.caption);
      EXPECT_EQ(r.Word(), ours.font_size);
      EXPECT_EQ(r.name_or_id(), ours.font_name);
      ASSERT_EQ(count, ours.controls.size());
      static const char *const kAtoms[] = {"BUTTON",  "EDIT",      "STATIC",
                                           "LISTBOX", "SCROLLBAR", "COMBOBOX"};
      for (const RcControl &c : ours.controls) {
        SCOPED_TRACE(c.id);
        r.align();
        EXPECT_EQ(r.Dword(), c.style);
        EXPECT_EQ(r.Dword(), c.exstyle);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), c.x);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), c.y);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), c.cx);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), c.cy);
        EXPECT_EQ(r.Word(), c.id);
        std::string cls = r.name_or_id();
        // Predefined classes are stored as ordinals 0x80 to 0x85 and are mapped back to the
        // upper-case names the parser gives.
        for (int a = 0; a < 6; ++a) {
          if (cls == "#" + std::to_string(0x80 + a)) {
            cls = kAtoms[a];
          }
        }
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(r.name_or_id(), c.text);
        // Skips the control's creation data by the byte count stored before it.
        r.p += r.Word(); // creation data
        ASSERT_TRUE(r.ok);
      }
    }
    // Entries start on 4-byte boundaries: one at 0 with a 32-byte header and no data puts the next
    // at 32; with 30 bytes of data, 0 + 32 + 30 = 62 rounds up to 64.
    pos = (pos + header_size + data_size + 3) & ~static_cast<std::size_t>(3);
  }
  EXPECT_TRUE(found) << "no dialog in the compiled resources";
}

} // namespace
