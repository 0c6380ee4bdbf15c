// The kit tool's build of the library. The library's whole test suite runs
// against it once for each kit chosen at run time (the environment below
// chooses it); the cases here are those of the kit that follows the file.
#include "../db_fixtures.h"

#include <string>

namespace {

class ChooseKit : public ::testing::Environment {
public:
  void SetUp() override { SetResDatKit(KRAND_TEST_KIT); }
};

[[maybe_unused]] const ::testing::Environment *const kit_env =
    ::testing::AddGlobalTestEnvironment(new ChooseKit); // gtest owns it

class FollowFileTest : public dbfix::LeakCheckedDbTest {
protected:
  void SetUp() override {
    LeakCheckedDbTest::SetUp();
    SetResDatKit(RES_DAT_KIT_FOLLOW_FILE);
  }
  void TearDown() override {
    SetResDatKit(KRAND_TEST_KIT);
    LeakCheckedDbTest::TearDown();
  }
  testutil::TempDir dir;
};

const char *Str(const char *s) {
  return s != nullptr ? s : "(null)";
}

TEST_F(FollowFileTest, MemConfigIsReadWhenThereAndNotRequired) {
  struct Case {
    const char *name;
    int kit;
    std::string text;
    int result;
    const char *mem_config;
    const char *what; // on failure
  };
  const std::string base = "DefMode = 640x480x60\nMemSize = 4\n";
  const Case cases[] = {
      {"follow, without", RES_DAT_KIT_FOLLOW_FILE, base, 1, "(null)", ""},
      {"follow, with", RES_DAT_KIT_FOLLOW_FILE, base + "memconfig = 3\n", 1, "3", ""},
      {"follow, without a value", RES_DAT_KIT_FOLLOW_FILE, base + "MemConfig\n", 0, "(null)",
       "setting without a value"},
      {"interactive ignores it", RES_DAT_KIT_INTERACTIVE, base + "MemConfig\nMemConfig = 3\n", 1,
       "(null)", ""},
      {"unattended requires it", RES_DAT_KIT_UNATTENDED, base, 0, "(null)",
       "required setting MemConfig missing"},
      {"unattended, with", RES_DAT_KIT_UNATTENDED, base + "MemConfig=7\n", 1, "7", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeResDat();
    SetResDatKit(c.kit);
    EXPECT_EQ(dbfix::ReadText(dir, c.text), c.result);
    EXPECT_STREQ(Str(GetMemConfig()), c.mem_config);
    if (c.result == 0) {
      EXPECT_EQ(res_dat_err_flag, 2);
      EXPECT_STREQ(Str(res_dat_err_what), c.what);
    }
  }
  SetResDatKit(RES_DAT_KIT_FOLLOW_FILE);
  FreeResDat();
  ASSERT_EQ(dbfix::ReadText(dir, base + "; x\nMemConfig = 1\n"), 1);
  EXPECT_EQ(GetSettingLine("MEMCONFIG"), 4);
  SetResDatKit(RES_DAT_KIT_INTERACTIVE);
  EXPECT_EQ(GetSettingLine("MemConfig"), 0); // not a setting of that kit
}

} // namespace
