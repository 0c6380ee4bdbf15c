// A sync of the folder that fails after the new file has replaced the old
// one, on each store: the change is in the file, so the save counts as made
// (the unattended installer's routine returns 1, which is its exit code)
// and one line says that it may not survive a power cut.
#include "../../fail_folder_sync.h"
#include "hive_test_util.h"
#include "res_dat.h"
#include "scratch.h"
#include "update_registry.h"
#include "w32_hooks.h"
#include "w32_layer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Store {
  const char *name;   // the test's name
  const char *kind;   // as the store's messages name it
  const char *source; // copied into the scratch folder
};

void PrintTo(const Store &s, std::ostream *os) {
  *os << s.name;
}

const Store kStores[] = {
    {"RegistryFile", "registry file", KRAND_SOURCE_DIR "/sample/unattended/registry.reg"},
    {"Hive", "hive", HIVE_FIXTURES "/SYSTEM"},
};

class FolderSync : public ScratchTest, public ::testing::WithParamInterface<Store> {};

TEST_P(FolderSync, FailsAfterTheRename) {
  const Store &store = GetParam();
  const std::string file = dir_ + "/" + std::filesystem::path(store.source).filename().string();
  std::filesystem::copy_file(store.source, file);
  setenv("W32_REGISTRY", file.c_str(), 1);
  FreeResDat();
  ASSERT_EQ(ReadDatFile(KRAND_SOURCE_DIR "/sample/unattended/system32/RIDURIDE.DAT"), 1);
  std::strcpy(szMonitorSelect, "Generic");
  membase = 0xA0000000u;
  memsize = 3; // neither store's file holds it yet
  memconfig = 1;
  fontsize = 0;
  w32_clear_message_boxes();

  g_fail_folder_sync = true;
  testing::internal::CaptureStderr();
  int rc = UpdateRegistry(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  g_fail_folder_sync = false;
  FreeResDat();

  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(w32_message_boxes().empty()) << w32_message_boxes()[0].text;
  EXPECT_EQ(err, std::string(store.kind) + " " + file +
                     ": changes saved, but the folder could not be synced to disk "
                     "(Input/output error): the change is in the file but may not survive a "
                     "power cut\n");
  EXPECT_EQ(w32_registry_last_save().result, ERROR_SUCCESS);
  // The file holds the change, read without our calls, and nothing is
  // left beside it.
  if (std::string(store.kind) == "hive") {
    EXPECT_NE(
        py_dump(file, "ControlSet002\\Services\\krand\\Device0").find("\tMemSize\t4\t03000000"),
        std::string::npos);
  } else {
    EXPECT_NE(read_file(file).find("\"MemSize\"=dword:00000003\r\n"), std::string::npos);
  }
  EXPECT_EQ(listing(), std::filesystem::path(file).filename().string());
}

INSTANTIATE_TEST_SUITE_P(Stores, FolderSync, ::testing::ValuesIn(kStores));

} // namespace
