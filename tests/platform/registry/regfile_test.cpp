// The registry file format alone: parse, serialize, model edits.
#include "scratch.h"
#include "w32_regfile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Parses text and records a test failure, with the parser's line and message, when it is refused.
// The file is returned as the parser left it even on failure, so a caller keeps running and then
// fails on its own checks.
W32RegFile parse_ok(const std::string &text) {
  W32RegFile file;
  W32RegParseError err{0, ""};
  EXPECT_TRUE(w32_regfile_parse(text.data(), text.size(), &file, &err))
      << "line " << err.line << ": " << err.message;
  return file;
}

// Copies every char, so NUL bytes inside the string are kept. Callers that need NULs build the
// string with an explicit length, such as std::string("a\0b", 3); a plain literal converted here
// would stop at its first NUL.
std::vector<BYTE> bytes(const std::string &s) {
  return std::vector<BYTE>(s.begin(), s.end());
}

// Gives nullptr when the key is absent, and otherwise whatever the value lookup returns for that
// name.
const W32RegValue *value(W32RegFile &file, const char *key, const char *name) {
  W32RegKey *k = w32_regfile_find_key(file, key);
  return k == nullptr ? nullptr : w32_regfile_find_value(*k, name);
}

// A canonical file holding every form the writer produces.
const char kCanonical[] =
    "REGEDIT4\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand]\r\n"
    "@=\"default\"\r\n"
    "\"Group\"=\"Video\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\" C:\\\\x\"\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"Eight bit\"=\"Gr\xfc\xdf \xff\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0]\r\n"
    "\"MemSize\"=dword:0000000a\r\n"
    "\"Odd dword\"=hex(4):01,02,03\r\n"
    "\"Bin\"=hex:00,ff\r\n"
    "\"NoBytes\"=hex:\r\n"
    "\"None\"=hex(0):\r\n"
    "\"Expand\"=hex(2):25,53,79,73,25,00\r\n"
    "\"Multi\"=hex(7):61,00,62,00,00\r\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    "\"Big type\"=hex(12345678):01\r\n"
    "\"No NUL\"=hex(1):61,62\r\n"
    "\"Inner NUL\"=hex(1):61,00,62,00\r\n"
    "\"CRLF\"=hex(1):61,0d,0a,62,00\r\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\r\n"
    "  2f\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Empty key]\r\n"
    "\r\n";

// Each text must come back from serialize exactly as it was. This includes the byte-order-mark
// file and the version 5 header, so the parsed model has to keep both of them.
TEST(RegFile, CanonicalFilesRoundTripByteForByte) {
  std::vector<std::string> files = {
      kCanonical,
      "REGEDIT4\r\n\r\n",
      "\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\.DEFAULT]\r\n@=\"x\"\r\n\r\n",
      read_file(KRAND_SOURCE_DIR "/sample/interactive/registry.reg"),
      read_file(KRAND_SOURCE_DIR "/sample/unattended/registry.reg"),
  };
  for (const std::string &text : files) {
    // An empty string, such as a sample file that could not be read, would parse as an empty
    // registry and hide the real cause. This assert stops that case first.
    ASSERT_FALSE(text.empty());
    W32RegFile file = parse_ok(text);
    EXPECT_EQ(w32_regfile_serialize(file), text);
  }
}

TEST(RegFile, ReadsEveryValueFormWithExactTypeAndBytes) {
  W32RegFile file = parse_ok(kCanonical);
  // k uses the file's spelling and d uses a different case mix. The cases below also ask for
  // "memsize", so key and value lookups must ignore case.
  const char *k = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand";
  const char *d = "hkey_local_machine\\system\\currentcontrolset\\services\\krand\\DEVICE0";
  // Quoted and dword forms gain bytes the text does not show. "default" is stored as 8 bytes with
  // a closing NUL, and dword:0000000a becomes 0a 00 00 00. hex(n) data is kept exactly, so "No
  // NUL" stays 2 bytes and "Odd dword" stays a 3-byte REG_DWORD.
  struct Case {
    const char *key;
    const char *name;
    DWORD type;
    std::string data;
  } cases[] = {
      {k, "", REG_SZ, std::string("default\0", 8)},
      {k, "Quoted", REG_SZ, std::string("say \"hi\" C:\\x\0", 14)},
      {k, "Empty", REG_SZ, std::string("\0", 1)},
      {k, "Eight bit", REG_SZ, std::string("Gr\xfc\xdf \xff\0", 7)},
      {d, "memsize", REG_DWORD, std::string("\x0a\0\0\0", 4)},
      {d, "Odd dword", REG_DWORD, std::string("\x01\x02\x03", 3)},
      {d, "Bin", REG_BINARY, std::string("\x00\xff", 2)},
      {d, "NoBytes", REG_BINARY, std::string()},
      {d, "None", REG_NONE, std::string()},
      {d, "Expand", REG_EXPAND_SZ, std::string("%Sys%\0", 6)},
      {d, "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {d, "Qword", REG_QWORD, std::string("\x01\0\0\0\0\0\0\x80", 8)},
      {d, "Big type", 0x12345678u, std::string("\x01", 1)},
      {d, "No NUL", REG_SZ, std::string("ab", 2)},
      {d, "Inner NUL", REG_SZ, std::string("a\0b\0", 4)},
      {d, "CRLF", REG_SZ, std::string("a\r\nb\0", 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const W32RegValue *v = value(file, c.key, c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, bytes(c.data));
  }
  // "Long" is spread over three lines joined by trailing backslashes: 22 bytes, then 25, then 1.
  // That gives 48 bytes, each equal to its own index.
  const W32RegValue *lng = value(file, d, "Long");
  ASSERT_NE(lng, nullptr);
  ASSERT_EQ(lng->data.size(), 48u);
  for (size_t i = 0; i < lng->data.size(); ++i) {
    EXPECT_EQ(lng->data[i], i);
  }
  // A section with no values still counts as a key.
  EXPECT_NE(w32_regfile_find_key(file, "HKEY_CURRENT_USER\\Software\\Empty key"), nullptr);
}

TEST(RegFile, WritesEveryValueBackAsItWasSet) {
  // Values built in memory (not from text) survive serialize + parse.
  std::string odd;
  // odd holds all 256 byte values, including NUL, CR, LF, quote and backslash. As REG_SZ it cannot
  // be written as a quoted string, so the writer must pick a hex form that keeps every byte.
  for (int i = 0; i < 256; ++i) {
    odd += static_cast<char>(i);
  }
  struct Case {
    DWORD type;
    std::string data;
  } cases[] = {
      {REG_SZ, std::string("plain\0", 6)},
      {REG_SZ, std::string("\"\\\0", 3)},
      {REG_SZ, std::string("x\ny\0", 4)},
      {REG_SZ, std::string("x\ry\0", 4)},
      {REG_SZ, std::string("", 0)},
      {REG_SZ, std::string("\0\0", 2)},
      {REG_SZ, odd},
      {REG_BINARY, odd},
      {REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {REG_DWORD, std::string("\x78\x56\x34\x12\x00", 5)},
      {REG_EXPAND_SZ, std::string("%a%\0", 4)},
      {REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {REG_QWORD, std::string("\1\2\3\4\5\6\7\x8", 8)},
      {REG_NONE, std::string()},
      {0xffffffffu, std::string("z")},
  };
  // Starts from a REGEDIT4 header and no keys. The one key is made through the editing calls
  // rather than parsed.
  W32RegFile file{W32_REGEDIT4_HEADER, {}};
  W32RegKey &key = w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\K", nullptr);
  // Each case becomes value "v" plus its index, so v0 through v14 can be found again after the
  // round trip.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::vector<BYTE> b = bytes(cases[i].data);
    w32_regfile_set_value(key, "v" + std::to_string(i), cases[i].type, b.data(), b.size());
  }
  std::string text = w32_regfile_serialize(file);
  W32RegFile back = parse_ok(text);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    std::string name = "v" + std::to_string(i);
    const W32RegValue *v = value(back, "HKEY_LOCAL_MACHINE\\K", name.c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, cases[i].type);
    EXPECT_EQ(v->data, bytes(cases[i].data));
  }
  // And the text is canonical: writing it again changes nothing.
  EXPECT_EQ(w32_regfile_serialize(back), text);
}

// Each byte takes up to three characters ("ab,"), so 1000 bytes need roughly forty wrapped lines.
// The long value name pushes the first line toward the limit.
TEST(RegFile, HexListsWrapWithinEightyColumns) {
  W32RegFile file{W32_REGEDIT4_HEADER, {}};
  W32RegKey &key = w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\K", nullptr);
  std::vector<BYTE> data(1000, 0xab);
  w32_regfile_set_value(key, "A rather long value name to push the first line", REG_BINARY,
                        data.data(), data.size());
  std::string text = w32_regfile_serialize(file);
  std::istringstream in(text);
  std::string line;
  size_t continuations = 0;
  // getline keeps the '\r' of each CRLF, so the 80-column bound counts it. Continuation lines are
  // recognised by their two-space indent followed by the first byte.
  while (std::getline(in, line)) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.rfind("  ab", 0) == 0) {
      ++continuations;
    }
  }
  EXPECT_GT(continuations, 10u);
  // The only key and its only value must hold all 1000 bytes after parsing the wrapped text.
  EXPECT_EQ(parse_ok(text).keys[0].values[0].data, data);
}

TEST(RegFile, ForeignExportKeepsEveryKeyAndValue) {
  // Another tool's style: version 5 header, LF line ends, blanks around
  // '=', upper-case hex, ragged wrapping, comments, no blank lines.
  const std::string text = "Windows Registry Editor Version 5.00\n"
                           "; exported elsewhere\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
                           "\"Name\" = \"Value\"   \n"
                           "  \"Count\"=DWORD:0000FFFF\n"
                           "\"Blob\"=HEX:0A,0b, 0C ,\\\n"
                           "      0d,\\\n"
                           "0e\n"
                           "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
                           "@=\"\"\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub]\n"
                           "\"Short\"=dword:1\n"
                           "\n\n\n"
                           "[HKEY_USERS\\.DEFAULT]\n";
  W32RegFile file = parse_ok(text);
  // The comment line and the blank lines make no keys. The three sections are Vendor, Vendor\Sub
  // and HKEY_USERS\.DEFAULT.
  ASSERT_EQ(file.keys.size(), 3u);
  EXPECT_EQ(file.header, W32_REGEDIT5_HEADER);
  const char *k = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor";
  EXPECT_EQ(value(file, k, "Name")->data, bytes(std::string("Value\0", 6)));
  // DWORD:0000FFFF in upper case is stored little-endian as ff ff 00 00. Further down, dword:1
  // with one digit is padded to 01 00 00 00.
  EXPECT_EQ(value(file, k, "Count")->data, bytes(std::string("\xff\xff\0\0", 4)));
  // The spaces around the bytes and the uneven backslash wrapping still yield the five bytes in
  // order.
  EXPECT_EQ(value(file, k, "Blob")->data, bytes("\x0a\x0b\x0c\x0d\x0e"));
  EXPECT_EQ(value(file, k, "Path")->type, static_cast<DWORD>(REG_EXPAND_SZ));
  // The hex(2) bytes are kept as written (8 bytes) and are not converted from UTF-16.
  EXPECT_EQ(value(file, k, "Path")->data.size(), 8u);
  EXPECT_EQ(value(file, k, "")->data, bytes(std::string("\0", 1)));
  EXPECT_EQ(value(file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Sub", "Short")->data,
            bytes(std::string("\1\0\0\0", 4)));
  EXPECT_NE(w32_regfile_find_key(file, "HKEY_USERS\\.DEFAULT"), nullptr);

  // Written back: the header stays, every value survives a second parse.
  std::string again = w32_regfile_serialize(file);
  // rfind with position 0 is a prefix test. The output starts with the version 5 header, but with
  // CRLF line ends even though the input used LF.
  EXPECT_EQ(again.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
  W32RegFile back = parse_ok(again);
  // Compared as a model rather than as text, because the foreign spacing and wrapping are not
  // reproduced on writing.
  ASSERT_EQ(back.keys.size(), file.keys.size());
  for (size_t i = 0; i < file.keys.size(); ++i) {
    EXPECT_EQ(back.keys[i].path, file.keys[i].path);
    ASSERT_EQ(back.keys[i].values.size(), file.keys[i].values.size());
    for (size_t j = 0; j < file.keys[i].values.size(); ++j) {
      EXPECT_EQ(back.keys[i].values[j].name, file.keys[i].values[j].name);
      EXPECT_EQ(back.keys[i].values[j].type, file.keys[i].values[j].type);
      EXPECT_EQ(back.keys[i].values[j].data, file.keys[i].values[j].data);
    }
  }
}

// The third section names key A in lower case. It merges into the first A instead of adding a key,
// so B stays second and there are two keys in all.
TEST(RegFile, RepeatedSectionsAndValuesMergeKeepingTheFirstSpelling) {
  W32RegFile file = parse_ok("REGEDIT4\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\A]\r\n\"Memsize\"=dword:00000001\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\B]\r\n\r\n"
                             "[hkey_local_machine\\a]\r\n\"MemSize\"=dword:00000002\r\n\r\n");
  ASSERT_EQ(file.keys.size(), 2u);
  // The key keeps its first spelling, and the value keeps the name "Memsize" but takes the later
  // data, 2.
  EXPECT_EQ(file.keys[0].path, "HKEY_LOCAL_MACHINE\\A");
  ASSERT_EQ(file.keys[0].values.size(), 1u);
  EXPECT_EQ(file.keys[0].values[0].name, "Memsize");
  EXPECT_EQ(file.keys[0].values[0].data, bytes(std::string("\2\0\0\0", 4)));
}

TEST(RegFile, RejectsWhatItCannotKeep) {
  struct Case {
    const char *what;
    std::string text;
    size_t line;
  } cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\A]\r\n", 1},
      {"other header", "REGEDIT5\r\n\r\n", 1},
      {"UTF-16 file", std::string("\xff\xfeW\0i\0n\0", 8), 1},
      {"key deletion", "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\A]\r\n", 3},
      {"value deletion", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=-\r\n", 4},
      {"value before any key", "REGEDIT4\r\n\r\n\"x\"=\"y\"\r\n", 3},
      {"stray text", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\nx=1\r\n", 4},
      {"unclosed key", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A\r\n", 3},
      {"empty key", "REGEDIT4\r\n\r\n[]\r\n", 3},
      {"unterminated name", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x=\"y\r\n", 3},
      {"unterminated text", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"y\r\n", 3},
      {"unknown escape", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"a\\n\"\r\n", 3},
      {"text after string", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"a\"b\r\n", 3},
      {"missing =", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\" \"a\"\r\n", 3},
      {"missing value", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\r\n", 3},
      {"dword too long", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=dword:123456789\r\n", 3},
      {"dword empty", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=dword:\r\n", 3},
      {"bad hex byte", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:0g\r\n", 3},
      {"3-digit byte", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:123\r\n", 3},
      {"no comma", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:01 02\r\n", 3},
      {"trailing comma", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:01,\r\n", 3},
      {"continued past end", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:01,\\\r\n", 3},
      {"bad hex type", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex(z):01\r\n", 3},
      {"hex type too big", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex(100000000):01\r\n", 3},
      {"unknown form", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=qword:1\r\n", 3},
  };
  // Each case must fail, name the expected line and carry a non-empty message. The file from a
  // failed parse is not inspected.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    W32RegFile file;
    W32RegParseError err{0, ""};
    EXPECT_FALSE(w32_regfile_parse(c.text.data(), c.text.size(), &file, &err));
    EXPECT_EQ(err.line, c.line);
    EXPECT_FALSE(err.message.empty());
  }
}

// Empty input is not an error. It reads as a REGEDIT4 file with no keys and writes back as the
// bare header and a blank line.
TEST(RegFile, EmptyInputIsAnEmptyRegistry) {
  W32RegFile file = parse_ok("");
  EXPECT_EQ(file.header, W32_REGEDIT4_HEADER);
  EXPECT_TRUE(file.keys.empty());
  EXPECT_EQ(w32_regfile_serialize(file), "REGEDIT4\r\n\r\n");
}

// Before the calls below, the order is A, A\X, B.
TEST(RegFile, NewKeysGoInsideTheirParentsSubtreeWithMissingParents) {
  W32RegFile file = parse_ok("REGEDIT4\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\A\\X]\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\B]\r\n\r\n");
  bool created = false;
  // a\Y matches A case-insensitively and is placed at the end of A's subtree, after A\X. The new
  // section keeps the spelling it was given, "a".
  w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\a\\Y", &created);
  EXPECT_TRUE(created);
  // No C exists yet, so C and C\D are created first, each in its own section. All three go at the
  // end of the file.
  w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\C\\D\\E", &created);
  EXPECT_TRUE(created);
  // B already has a section, so nothing is added and created is false.
  w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\b", &created);
  EXPECT_FALSE(created);
  std::vector<std::string> paths;
  for (const W32RegKey &k : file.keys) {
    paths.push_back(k.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"HKEY_LOCAL_MACHINE\\A", "HKEY_LOCAL_MACHINE\\A\\X",
                                             "HKEY_LOCAL_MACHINE\\a\\Y", "HKEY_LOCAL_MACHINE\\B",
                                             "HKEY_LOCAL_MACHINE\\C", "HKEY_LOCAL_MACHINE\\C\\D",
                                             "HKEY_LOCAL_MACHINE\\C\\D\\E"}));
  // A key known only by its subkey exists, and gets its section before it.
  W32RegFile implied = parse_ok("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\P\\Q]\r\n\r\n");
  // P has no section, but the section for P\Q makes it exist. The match must stop at a backslash,
  // which is why "PQ" does not count.
  EXPECT_TRUE(w32_regfile_key_exists(implied, "hkey_local_machine\\p"));
  EXPECT_FALSE(w32_regfile_key_exists(implied, "HKEY_LOCAL_MACHINE\\P\\Q\\R"));
  EXPECT_FALSE(w32_regfile_key_exists(implied, "HKEY_LOCAL_MACHINE\\PQ"));
  // P already existed, so created is false. A section for P is still inserted ahead of P\Q, giving
  // two keys.
  w32_regfile_add_key(implied, "HKEY_LOCAL_MACHINE\\P", &created);
  EXPECT_FALSE(created);
  ASSERT_EQ(implied.keys.size(), 2u);
  EXPECT_EQ(implied.keys[0].path, "HKEY_LOCAL_MACHINE\\P");
}

// Lookups go through an index once a file or key is large; every answer
// must equal a plain search of the lists, also after edits that move
// sections or values.
TEST(RegFile, LookupsInLargeFilesAgreeWithAPlainSearch) {
  // Key k lives at Tree(k%7)\Key(k). Every third key (k%3==0) gets 40 values and the others get 2.
  // Value v holds dword v%10, so Val12 is 00000002.
  std::string text = "REGEDIT4\r\n\r\n";
  for (int k = 0; k < 60; ++k) {
    text +=
        "[HKEY_LOCAL_MACHINE\\Tree" + std::to_string(k % 7) + "\\Key" + std::to_string(k) + "]\r\n";
    for (int v = 0; v < (k % 3 == 0 ? 40 : 2); ++v) {
      text += "\"Val" + std::to_string(v) + "\"=dword:0000000" + std::to_string(v % 10) + "\r\n";
    }
    text += "\r\n";
  }
  W32RegFile file = parse_ok(text);
  ASSERT_EQ(file.keys.size(), 60u);

  auto plain_key = [&file](const std::string &path) -> W32RegKey * {
    for (W32RegKey &k : file.keys) {
      if (w32_regfile_same_name(k.path, path)) {
        return &k;
      }
    }
    return nullptr;
  };
  auto plain_value = [](W32RegKey &key, const std::string &name) -> W32RegValue * {
    for (W32RegValue &v : key.values) {
      if (w32_regfile_same_name(v.name, name)) {
        return &v;
      }
    }
    return nullptr;
  };
  // k runs from -1 to 61, and v runs from -1 to 41, so absent keys (Key-1, Key60, Key61) and
  // absent values are asked for too. Key-1 is looked up under Tree0. Comparing pointers requires
  // the indexed lookup to return the very element a plain search finds.
  auto check_all = [&](const char *when) {
    SCOPED_TRACE(when);
    for (int k = -1; k < 62; ++k) {
      std::string path = "hkey_local_machine\\TREE" + std::to_string((k < 0 ? 0 : k) % 7) +
                         "\\key" + std::to_string(k);
      ASSERT_EQ(w32_regfile_find_key(file, path), plain_key(path)) << path;
      W32RegKey *key = plain_key(path);
      if (key == nullptr) {
        continue;
      }
      for (int v = -1; v < 42; ++v) {
        std::string name = "VAL" + std::to_string(v);
        ASSERT_EQ(w32_regfile_find_value(*key, name), plain_value(*key, name)) << path << name;
      }
    }
    // Tree0 to Tree6 exist only through their subkeys. Tree7 has no key at all. Tree8 is expected
    // to exist through the section added for Tree8\X\Y.
    for (int t = 0; t < 9; ++t) {
      std::string tree = "HKEY_LOCAL_MACHINE\\tree" + std::to_string(t);
      EXPECT_EQ(w32_regfile_key_exists(file, tree), t < 7 || t == 8) << tree;
    }
    EXPECT_TRUE(w32_regfile_key_exists(file, "HKEY_LOCAL_MACHINE"));
    EXPECT_FALSE(w32_regfile_key_exists(file, "HKEY_LOCAL_MACHINE\\Tree1\\Key1\\Sub"));
    EXPECT_FALSE(w32_regfile_key_exists(file, "HKEY_LOCAL_MACHINE\\Tree1\\Key"));
  };
  // A section inserted in the middle moves the ones after it; Tree8 exists
  // only through a section added below it.
  W32RegKey &added = w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\Tree3\\Key3\\Sub", nullptr);
  EXPECT_EQ(added.path, "HKEY_LOCAL_MACHINE\\Tree3\\Key3\\Sub");
  // Index 3 holds Tree3\Key3, whose subtree had no other sections. The new Sub goes straight after
  // it and shifts the other 56 sections down by one.
  EXPECT_EQ(file.keys[4].path, "HKEY_LOCAL_MACHINE\\Tree3\\Key3\\Sub");
  w32_regfile_add_section(file, "HKEY_LOCAL_MACHINE\\Tree8\\X\\Y", nullptr);
  check_all("after adding keys");
  EXPECT_TRUE(w32_regfile_key_exists(file, "HKEY_LOCAL_MACHINE\\Tree3\\Key3\\sub"));
  // Values removed from and added to a key with many values: the count
  // comes back to what it was, with other values at other places.
  W32RegKey *big = w32_regfile_find_key(file, "HKEY_LOCAL_MACHINE\\Tree3\\Key3");
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->values.size(), 40u);
  // Deletion ignores case. The second call finds nothing left to delete and returns false.
  EXPECT_TRUE(w32_regfile_delete_value(*big, "val0"));
  EXPECT_FALSE(w32_regfile_delete_value(*big, "Val0"));
  BYTE one = 1;
  // Val41 is new and is added. VAL5 matches the existing Val5, which keeps its spelling and place
  // but takes the new type and data. The count is 40 - 1 + 1 = 40.
  w32_regfile_set_value(*big, "Val41", REG_BINARY, &one, 1);
  w32_regfile_set_value(*big, "VAL5", REG_BINARY, &one, 1);
  ASSERT_EQ(big->values.size(), 40u);
  // Val5 sat at index 5 and moved to 4 when Val0 ahead of it was removed.
  EXPECT_EQ(big->values[4].name, "Val5");
  EXPECT_EQ(big->values[4].type, static_cast<DWORD>(REG_BINARY));
  check_all("after changing values");
  // A copy answers from its own lists.
  W32RegFile copy = file;
  W32RegKey *in_copy = w32_regfile_find_key(copy, "HKEY_LOCAL_MACHINE\\Tree3\\Key3");
  ASSERT_NE(in_copy, nullptr);
  EXPECT_GE(in_copy, copy.keys.data());
  EXPECT_LT(in_copy, copy.keys.data() + copy.keys.size());
}

// The store's view copies sections whose bytes are already what the writer
// gives and parses the others; either way it must read, change and write
// exactly as the plain model does.
TEST(RegFile, StoreViewParsesOnlyWhatItCannotCopyAndWritesAsTheModel) {
  // The view must give the same answers and output as the parsed model. parsed counts only the
  // sections it could not copy as raw bytes.
  const std::string head = "REGEDIT4\r\n\r\n";
  const std::string a = "[HKEY_LOCAL_MACHINE\\A]\r\n\"X\"=dword:00000001\r\n\r\n";
  const std::string b = "[HKEY_LOCAL_MACHINE\\B]\r\n\"Y\"=\"y\"\r\n\r\n";
  std::string many = "[HKEY_LOCAL_MACHINE\\A]\r\n";
  for (int v = 0; v < 20; ++v) {
    many += "\"V" + std::to_string(v) + "\"=dword:00000000\r\n";
  }
  many += "\r\n";
  // Comments before the first key count for no section. Any other departure from the writer's form
  // makes only the section that contains it be parsed, while B stays copied.
  struct Case {
    const char *what;
    std::string text;
    size_t parsed; // sections the view had to parse
  } cases[] = {
      {"canonical", head + a + b, 0},
      {"comments before the first key", "REGEDIT4\n; x\n\n" + a + b, 0},
      {"LF line ends", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"X\"=dword:00000001\n\n" + b, 1},
      {"comment inside a key", head + "[HKEY_LOCAL_MACHINE\\A]\r\n;c\r\n\"X\"=dword:1\r\n\r\n" + b,
       1},
      {"two blank lines", head + a + "\r\n" + b, 1},
      {"blank before a value",
       head + "[HKEY_LOCAL_MACHINE\\A]\r\n \"X\"=dword:00000001\r\n\r\n" + b, 1},
      {"blank after the key line",
       head + "[HKEY_LOCAL_MACHINE\\A] \r\n\"X\"=dword:00000001\r\n\r\n" + b, 1},
      {"short dword", head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"X\"=dword:1\r\n\r\n" + b, 1},
      {"name twice",
       head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"X\"=dword:00000001\r\n\"x\"=\"\"\r\n\r\n" + b, 1},
      {"key twice", head + a + b + "[hkey_local_machine\\a]\r\n\"Z\"=hex:01\r\n\r\n", 1},
      {"many values", head + many + b, 1},
      {"hex wrapped early", head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"X\"=hex:01,\\\r\n  02\r\n\r\n" + b,
       1},
      {"no blank line at the end", head + a + "[HKEY_LOCAL_MACHINE\\B]\r\n\"Y\"=\"y\"\r\n", 1},
      {"no line end at the end", head + a + "[HKEY_LOCAL_MACHINE\\B]\r\n\"Y\"=\"y\"", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    W32RegFile file = parse_ok(c.text);
    W32RegText view;
    W32RegParseError err{0, ""};
    ASSERT_TRUE(w32_regfile_parse(c.text, &view, &err)) << err.message;
    EXPECT_EQ(view.keys.size(), c.parsed);
    // Before any edit, the view must already write the writer's form, not the input's spelling.
    EXPECT_EQ(w32_regfile_serialize(view), w32_regfile_serialize(file));

    // The same changes on both: a value in B, a new key below A, a key
    // known only through its subkeys.
    BYTE two = 2;
    // add_key with "b" finds the existing B. Its returned reference is used directly to set a
    // value on both sides.
    w32_regfile_set_value(w32_regfile_add_key(file, "HKEY_LOCAL_MACHINE\\b", nullptr), "N",
                          REG_BINARY, &two, 1);
    w32_regfile_set_value(w32_regfile_add_key(view, "HKEY_LOCAL_MACHINE\\b", nullptr), "N",
                          REG_BINARY, &two, 1);
    // A\New\Deep comes first, so A\New already exists through its subkey when it is added. The
    // view must report created exactly as the model does.
    for (const char *path : {"HKEY_LOCAL_MACHINE\\A\\New\\Deep", "HKEY_LOCAL_MACHINE\\A\\New",
                             "HKEY_LOCAL_MACHINE\\C\\D"}) {
      bool created = false, view_created = false;
      w32_regfile_add_key(file, path, &created);
      w32_regfile_add_key(view, path, &view_created);
      EXPECT_EQ(view_created, created) << path;
    }
    // C has no section of its own and exists only through C\D. "A\Ne" is a partial component and
    // must not match A\New.
    EXPECT_TRUE(w32_regfile_key_exists(view, "HKEY_LOCAL_MACHINE\\c"));
    EXPECT_FALSE(w32_regfile_key_exists(view, "HKEY_LOCAL_MACHINE\\A\\Ne"));
    EXPECT_EQ(w32_regfile_find_key(view, "HKEY_LOCAL_MACHINE\\Q"), nullptr);
    EXPECT_EQ(w32_regfile_serialize(view), w32_regfile_serialize(file));
  }
}

TEST(RegFile, StoreViewWritingStopsAtTheFirstRefusedPiece) {
  W32RegText view;
  ASSERT_TRUE(w32_regfile_parse(std::string(kCanonical), &view));
  w32_regfile_add_key(view, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\New",
                      nullptr);
  std::string whole;
  int pieces = 0;
  // The writer hands out its output in pieces, each passed to the callback, and returns true only
  // if every call accepted its piece.
  ASSERT_TRUE(w32_regfile_write(view, [&](const char *p, size_t n) {
    whole.append(p, n);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(whole, w32_regfile_serialize(view));
  ASSERT_GE(pieces, 3); // header, copied bytes, the new key, copied bytes
  // For each position, the callback refuses that piece. The write must return false and stop
  // there, so seen equals refuse and no later piece is offered.
  for (int refuse = 1; refuse <= pieces; ++refuse) {
    int seen = 0;
    EXPECT_FALSE(w32_regfile_write(view, [&](const char *, size_t) { return ++seen != refuse; }));
    EXPECT_EQ(seen, refuse);
  }
}

// The limits stated in platform/README.md: at the limit accepted, past it
// refused with the line and a message.
TEST(RegFile, SizesPastTheLimitsAreRefused) {
  const std::string head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n";
  auto hex_value = [](size_t n) {
    std::string s = "\"x\"=hex:";
    // The prefix "x"=hex: is 8 characters, and each byte takes at most 3 ("ab,"), so the string
    // never reallocates.
    s.reserve(8 + 3 * n);
    for (size_t i = 0; i < n; ++i) {
      s += i + 1 < n ? "ab," : "ab";
    }
    return s + "\r\n";
  };
  // Quoted text gains a closing NUL. MAX_DATA - 1 characters therefore fill the limit exactly, and
  // MAX_DATA characters exceed it by one byte. Hex data has no NUL, so its bounds are MAX_DATA and
  // MAX_DATA + 1.
  struct Case {
    const char *what;
    std::string text;
    bool ok;
    const char *message;
  } cases[] = {
      {"text at the data limit",
       head + "\"x\"=\"" + std::string(W32_REGFILE_MAX_DATA - 1, 'a') + "\"\r\n", true, ""},
      {"text past the data limit",
       head + "\"x\"=\"" + std::string(W32_REGFILE_MAX_DATA, 'a') + "\"\r\n", false,
       "value data larger than 16 MiB"},
      {"hex at the data limit", head + hex_value(W32_REGFILE_MAX_DATA), true, ""},
      {"hex past the data limit", head + hex_value(W32_REGFILE_MAX_DATA + 1), false,
       "value data larger than 16 MiB"},
      {"name at the limit",
       head + "\"" + std::string(W32_REGFILE_MAX_NAME, 'n') + "\"=dword:00000001\r\n", true, ""},
      {"name past the limit",
       head + "\"" + std::string(W32_REGFILE_MAX_NAME + 1, 'n') + "\"=dword:00000001\r\n", false,
       "value name longer than 16383 characters"},
      {"line past the limit", head + ";" + std::string(W32_REGFILE_MAX_LINE, ' ') + "\r\n", false,
       "line longer than 64 MiB"},
  };
  // The messages are compared word for word and spell out the limits, so they must change whenever
  // the limit constants do.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    W32RegFile file;
    W32RegParseError err{0, ""};
    EXPECT_EQ(w32_regfile_parse(c.text.data(), c.text.size(), &file, &err), c.ok);
    if (!c.ok) {
      EXPECT_EQ(err.line, 4u);
      EXPECT_EQ(err.message, c.message);
    }
  }
}

TEST(RegFile, NamesThatCannotBeWritten) {
  // Quotes and backslashes in a name can be escaped, so they are accepted. CR and LF are refused.
  EXPECT_TRUE(w32_regfile_name_ok("Device Description"));
  EXPECT_TRUE(w32_regfile_name_ok("\"quoted\\\""));
  EXPECT_FALSE(w32_regfile_name_ok("a\nb"));
  EXPECT_FALSE(w32_regfile_name_ok("a\rb"));
  EXPECT_TRUE(w32_regfile_path_ok("HKEY_LOCAL_MACHINE\\A B\\C"));
  // Paths with an empty component, a trailing backslash or a line break are refused. Spaces within
  // a component are allowed.
  EXPECT_FALSE(w32_regfile_path_ok("HKEY_LOCAL_MACHINE\\\\C"));
  EXPECT_FALSE(w32_regfile_path_ok("HKEY_LOCAL_MACHINE\\C\\"));
  EXPECT_FALSE(w32_regfile_path_ok("HKEY_LOCAL_MACHINE\\C\nD"));
}

} // namespace
