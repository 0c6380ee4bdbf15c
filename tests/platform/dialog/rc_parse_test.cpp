/*
 * Checks rc_parse, which reads resource-script text into RcDialog records, and rc_find_dialog,
 * which looks a dialog up by name among files handed to w32_register_resources. Most tests build a
 * script with test_script or install_script, parse it and compare every field of the resulting
 * dialogs and controls. The preprocessor test passes a list of named RcSource files instead, so
 * #include resolves between them. Error tests only check that the expected text appears somewhere
 * inside the returned error, so the parser may add words around it.
 */
#include "rc_parse.h"
#include "rc_resources.h"
#include "test_rc.h"

#include <gtest/gtest.h>

namespace {

// Every control comes back with these two bits added, so the expected tables leave them out and
// the comparison ORs them in.
const DWORD kChild = WS_CHILD | WS_VISIBLE;

TEST(RcParse, InstallDialogTemplate) {
  std::vector<RcDialog> dialogs;
  std::string error;
  ASSERT_TRUE(rc_parse(install_script(), &dialogs, &error)) << error;
  ASSERT_EQ(dialogs.size(), 1u);
  const RcDialog &d = dialogs[0];
  EXPECT_EQ(d.name, "INSTALLDIALOG");
  // An ordinal of -1 marks a dialog known by its name; a numeric name fills ordinal and leaves
  // name empty instead, as the preprocessor test shows.
  EXPECT_EQ(d.ordinal, -1);
  EXPECT_EQ(d.caption, "Additional Information");
  EXPECT_EQ(d.style,
            static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT));
  // The install dialog names its own STYLE, so the WS_SYSMENU that dialogs without a STYLE line
  // get must not appear.
  EXPECT_EQ(d.style & WS_SYSMENU, 0u);
  EXPECT_EQ(d.exstyle, 0u);
  EXPECT_EQ(d.x, 93);
  EXPECT_EQ(d.y, 39);
  EXPECT_EQ(d.cx, 180);
  EXPECT_EQ(d.cy, 209);
  EXPECT_EQ(d.font_size, 8);
  EXPECT_EQ(d.font_name, "MS Sans Serif");

  struct Expected {
    int id;
    const char *cls;
    const char *text;
    DWORD style;
    int x, y, cx, cy;
  };
  // Rows follow the order of the CONTROL lines in the script because the loop compares by index; a
  // control added or moved there must move here too.
  const Expected expected[] = {
      {101, "LISTBOX", "", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT, 5, 26, 169,
       57},
      {113, "BUTTON", "Small", WS_GROUP | BS_AUTORADIOBUTTON, 69, 94, 36, 28},
      {114, "BUTTON", "Big", BS_AUTORADIOBUTTON, 69, 118, 31, 26},
      {115, "BUTTON", "Font Size", WS_GROUP | WS_TABSTOP | BS_GROUPBOX, 63, 82, 50, 93},
      {103, "BUTTON", "Memory Size", WS_GROUP | WS_TABSTOP | BS_GROUPBOX, 5, 81, 51, 93},
      {104, "BUTTON", "1 Meg", BS_AUTORADIOBUTTON, 14, 90, 36, 27},
      {105, "BUTTON", "2 Meg", BS_AUTORADIOBUTTON, 14, 109, 34, 25},
      {106, "BUTTON", "3 Meg", BS_AUTORADIOBUTTON, 14, 127, 36, 23},
      {107, "BUTTON", "4 Meg", BS_AUTORADIOBUTTON, 14, 144, 36, 26},
      {1, "BUTTON", "OK", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 27, 189, 40, 14},
      {2, "BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 106, 189, 40, 14},
      {102, "BUTTON", "Monitor Type", BS_GROUPBOX, 2, 2, 177, 24},
      {110, "STATIC", "", WS_GROUP | SS_LEFT, 7, 12, 163, 13},
  };
  // Asserted so the indexed loop never reads past either array.
  ASSERT_EQ(d.controls.size(), sizeof expected / sizeof expected[0]);
  for (std::size_t i = 0; i < d.controls.size(); ++i) {
    const RcControl &c = d.controls[i];
    const Expected &e = expected[i];
    // Names the failing control, counted from 1.
    SCOPED_TRACE("control #" + std::to_string(i + 1));
    EXPECT_EQ(c.id, e.id);
    EXPECT_EQ(c.cls, e.cls);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.style, e.style | kChild);
    EXPECT_EQ(c.exstyle, 0u);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.cx, e.cx);
    EXPECT_EQ(c.cy, e.cy);
  }
}

TEST(RcParse, CompilerDefaultsAndImpliedStyles) {
  std::vector<RcDialog> dialogs;
  std::string error;
  // A has no statements, B gives STYLE, CAPTION and FONT on their own lines, and C puts STYLE and
  // BEGIN on the header line, so line ends don't matter to statements.
  ASSERT_TRUE(rc_parse(test_script("A DIALOG 0, 0, 10, 10\nBEGIN\nEND\n"
                                   "B DIALOG 0, 0, 10, 10\nSTYLE WS_POPUP\nCAPTION \"x\"\n"
                                   "FONT 9, \"Tahoma\"\nBEGIN\nEND\n"
                                   "C DIALOG 0, 0, 10, 10 STYLE WS_POPUP BEGIN\n"
                                   "CONTROL \"t\", 5, \"MyClass\", 0, 1, 2, 3, 4, 0x200\nEND\n"),
                       &dialogs, &error))
      << error;
  ASSERT_EQ(dialogs.size(), 3u);
  // Without STYLE the parser supplies WS_POPUP, WS_BORDER and WS_SYSMENU; font_size stays -1 when
  // there is no FONT line.
  EXPECT_EQ(dialogs[0].style, static_cast<DWORD>(WS_POPUP | WS_BORDER | WS_SYSMENU));
  EXPECT_EQ(dialogs[0].font_size, -1);
  // Once STYLE is given those defaults are dropped; CAPTION then adds WS_CAPTION and FONT adds
  // DS_SETFONT to what STYLE named.
  EXPECT_EQ(dialogs[1].style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_SETFONT));
  EXPECT_EQ(dialogs[1].font_name, "Tahoma");
  ASSERT_EQ(dialogs[2].controls.size(), 1u);
  const RcControl &c = dialogs[2].controls[0];
  EXPECT_EQ(c.cls, "MyClass"); // not a predefined class: kept as written
  EXPECT_EQ(c.style, kChild);  // the compiler adds these to every CONTROL
  // The optional ninth CONTROL argument is the extended style, taken as a plain number.
  EXPECT_EQ(c.exstyle, 0x200u);
}

// Forms the resource compiler accepts, each with what it must give.
TEST(RcParse, AcceptedForms) {
  struct Case {
    const char *what;
    const char *body;
    const char *caption;
    DWORD style;
    int id;
    const char *cls;
    const char *text;
  };
  // The loop puts each body between the dialog header and a one-control block, and the control's
  // lower-case "button" must come back as "BUTTON". Worked values: \x41 and \101 give the same
  // letter, so the caption ends in AA; 1 + 2 | 4 & 6 is (1+2) | (4&6) = 3 | 4 = 7; ~(0xFFFFFFF0) -
  // -1 is 15 + 1 = 16; 0x10L | 1UL is 0x11 once the suffixes are dropped.
  const Case cases[] = {
      {"doubled quote and escapes", "CAPTION \"a\"\"b\\tc\\\\d\\x41\\101\"", "a\"b\tc\\dAA",
       WS_POPUP | WS_BORDER | WS_SYSMENU | WS_CAPTION, 7, "BUTTON", "x"},
      {"comments and lower-case keywords", "caption /* a\ncomment */ \"c\" // rest\nstyle WS_POPUP",
       "c", WS_POPUP | WS_CAPTION, 7, "BUTTON", "x"},
      {"precedence: + before & before |", "STYLE 1 + 2 | 4 & 6", "", 7, 7, "BUTTON", "x"},
      {"parentheses, minus and complement", "STYLE ~(0xFFFFFFF0) - -1", "", 16, 7, "BUTTON", "x"},
      {"number suffixes", "STYLE 0x10L | 1UL", "", 0x11, 7, "BUTTON", "x"},
      {"memory options", "", "", WS_POPUP | WS_BORDER | WS_SYSMENU, 7, "BUTTON", "x"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Only the memory-options case puts DISCARDABLE MOVEABLE between DIALOG and the coordinates,
    // where they must be skipped without touching the style.
    std::string script = std::string("X DIALOG ") +
                         (std::string(k.what) == "memory options" ? "DISCARDABLE MOVEABLE " : "") +
                         "1, 2, 3, 4\n" + k.body +
                         "\n{\n CONTROL \"x\", 7, \"button\", 0, 0, 0, 1, 1\n}\n";
    std::vector<RcDialog> dialogs;
    std::string error;
    ASSERT_TRUE(rc_parse(test_script(script), &dialogs, &error)) << error;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].caption, k.caption);
    EXPECT_EQ(dialogs[0].style, k.style);
    ASSERT_EQ(dialogs[0].controls.size(), 1u);
    EXPECT_EQ(dialogs[0].controls[0].id, k.id);
    EXPECT_EQ(dialogs[0].controls[0].cls, k.cls);
    EXPECT_EQ(dialogs[0].controls[0].text, k.text);
  }
}

TEST(RcParse, PreprocessorDefinesConditionalsAndIncludes) {
  // ids.h is included under a name whose case differs from the source "IDS.H", so include lookup
  // ignores case. WITH_SECOND is never defined, so SECOND becomes 3; FIRST expands to (10 + 1) =
  // 11; the header defines GONE and #undef removes it, or the #error would fail the parse.
  std::vector<RcSource> sources = {
      {"main.rc", "#include <windows.h>\n#include \"ids.h\"\n"
                  "#ifdef WITH_SECOND\n#define SECOND 2\n#else\n#define SECOND 3\n#endif\n"
                  "#ifndef FIRST\n#error FIRST missing\n#endif\n"
                  "#undef GONE\n#ifdef GONE\n#error still defined\n#endif\n"
                  "#pragma code_page(1252)\n"
                  "100 DIALOG 0, 0, 1, 1 BEGIN\n"
                  " CONTROL \"\", FIRST, \"Static\", SS_LEFT, 0, 0, 1, 1\n"
                  " CONTROL \"\", SECOND, \"Static\", SS_LEFT, 0, 0, 1, 1\n"
                  " CONTROL \"\", -1, \"Static\", SS_LEFT, 0, 0, 1, 1\n"
                  "END\n"},
      {"IDS.H", "#ifndef IDS_H\n#define IDS_H\n#define FIRST (10 + 1)\n#define GONE 1\n#endif\n"},
  };
  std::vector<RcDialog> dialogs;
  std::string error;
  ASSERT_TRUE(rc_parse(sources, &dialogs, &error)) << error;
  ASSERT_EQ(dialogs.size(), 1u);
  // The numeric name 100 fills ordinal and leaves name empty.
  EXPECT_EQ(dialogs[0].ordinal, 100);
  EXPECT_EQ(dialogs[0].name, "");
  ASSERT_EQ(dialogs[0].controls.size(), 3u);
  EXPECT_EQ(dialogs[0].controls[0].id, 11);
  EXPECT_EQ(dialogs[0].controls[1].id, 3);
  EXPECT_EQ(dialogs[0].controls[2].id, 0xFFFF); // as the template's 16-bit ID stores -1
}

TEST(RcParse, ErrorsNameTheFileAndLine) {
  struct Case {
    const char *body;
    const char *message; // "test.rc:<line>: ..." with the include on line 1
  };
  const Case cases[] = {
      {"X DIALOG 0, 0, 1, 1\nSTYLE WS_POPUP | NO_SUCH_STYLE\nBEGIN\nEND",
       "test.rc:3: unknown name NO_SUCH_STYLE"},
      {"X DIALOG 0, 0, 1, 1\nCAPTION \"open", "test.rc:3: string not closed"},
      {"/* never closed\nX DIALOG", "test.rc:2: comment not closed"},
      {"X DIALOG 0, 0, 1, 1 BEGIN\nLTEXT \"a\", 1, 0, 0, 1, 1\nEND",
       "test.rc:3: unsupported control statement LTEXT"},
      {"X DIALOG 0, 0, 1, 1 BEGIN\nCONTROL \"a\", 1, \"Button\", 0, 0, 0, 1, 1",
       "END expected at the end of the script"},
      {"#include \"missing.h\"", "test.rc:2: cannot include \"missing.h\": not built in"},
      {"#include <stdio.h>", "test.rc:2: unknown system header <stdio.h>"},
      {"#if 1\n#endif", "test.rc:2: #if is not supported"},
      {"#endif", "test.rc:2: #endif without #if"},
      {"#ifdef X", "#ifdef or #ifndef not closed"},
      {"#define F(x) x", "test.rc:2: macros with arguments are not supported"},
      {"#define A B\n#define B A\nX DIALOG A", "refers to itself"},
      {"X DIALOG 0, 0, 4294967296, 1", "test.rc:2: number too large"},
      {"X DIALOG 0, 0, 40000, 1", "test.rc:2: coordinate out of range"},
      {"X MENU", "test.rc:2: unsupported resource type MENU"},
      {"X DIALOG 0, 0, 1, 1\nMENU M\nBEGIN\nEND", "test.rc:3: unsupported dialog statement MENU"},
      {"X DIALOG 0 0, 1, 1", "test.rc:2: ',' expected"},
      {"X DIALOG 0, 0, 1, 1 @", "test.rc:2: unexpected character 0x40"},
      {"X DIALOG 0, 0, 1, 1 BEGIN\nCONTROL 5, 1, \"Button\", 0, 0, 0, 1, 1\nEND",
       "test.rc:3: string expected"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.body);
    std::vector<RcDialog> dialogs;
    std::string error;
    EXPECT_FALSE(rc_parse(test_script(k.body), &dialogs, &error));
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

TEST(RcParse, HostileScriptsEndWithAnError) {
  // Unbounded expansion and deep nesting are refused, not followed.
  std::string doubling = "#define A0 1 1\n";
  // A0 is two tokens and each A<i> is two copies of A<i-1>, so A39 would expand to 2^40 tokens;
  // the parser must stop with a "too large" error instead.
  for (int i = 1; i < 40; ++i) {
    doubling += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                std::to_string(i - 1) + "\n";
  }
  doubling += "X DIALOG A39\n";
  std::vector<RcDialog> dialogs;
  std::string error;
  EXPECT_FALSE(rc_parse(test_script(doubling), &dialogs, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;

  // a.rc includes itself, so inclusion repeats until the depth limit ends it.
  std::vector<RcSource> loop = {{"a.rc", "#include \"a.rc\"\n"}, {"a.rc", "#include \"a.rc\"\n"}};
  EXPECT_FALSE(rc_parse(loop, &dialogs, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;

  // The explicit length 20 keeps the NUL after the 19 visible characters, which building from a C
  // string would drop.
  std::string nul_inside("X DIALOG 0, 0, 1, 1\0", 20);
  EXPECT_FALSE(rc_parse(test_script(nul_inside), &dialogs, &error));
  EXPECT_NE(error.find("unexpected character 0x00"), std::string::npos) << error;
}

TEST(RcParse, RegisteredScriptsAreFoundByNameWithoutRegardToCase) {
  // Static so the strings, and the file table pointing into their data, stay alive for as long as
  // the registration refers to them.
  static const std::string script = read_source_file("install/interactive/install.rc");
  static const std::string header = read_source_file("install/interactive/resource.h");
  static const W32ResourceFile files[] = {
      {"install.rc", reinterpret_cast<const unsigned char *>(script.data()), script.size()},
      {"resource.h", reinterpret_cast<const unsigned char *>(header.data()), header.size()},
  };
  // Registration happens once per process, so a repeated run of this test does not register the
  // same files again.
  static bool registered = false;
  if (!registered) {
    w32_register_resources(files, 2);
    registered = true;
  }
  RcDialog d;
  std::string error;
  for (const char *name : {"InstallDialog", "INSTALLDIALOG", "installdialog"}) {
    ASSERT_TRUE(rc_find_dialog(name, &d, &error)) << name << ": " << error;
    EXPECT_EQ(d.caption, "Additional Information");
  }
  EXPECT_FALSE(rc_find_dialog("InstallDialogs", &d, &error));
  EXPECT_NE(error.find("no dialog named InstallDialogs"), std::string::npos);
  // The install dialog is named, so an ordinal lookup finds nothing; a null name is refused as
  // well.
  EXPECT_FALSE(rc_find_dialog(MAKEINTRESOURCEA(100), &d, &error));
  EXPECT_FALSE(rc_find_dialog(nullptr, &d, &error));
}

} // namespace
