// Replays a fuzz target's seed corpus and every saved reproducer of a past
// finding, so that the ordinary test run (and the sanitizer build) keeps
// them fixed. A failed check in the target aborts with the input in hex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

std::vector<std::string> FilesIn(const char *dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Named before the run: a failed check ends the process.
  std::fprintf(stderr, "replaying %s\n", path.c_str());
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  // The fuzzer hands over a buffer of exactly the input's size.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + (data.empty() ? 1 : 0)]);
  std::copy(data.begin(), data.end(), exact.get());
  EXPECT_EQ(LLVMFuzzerTestOneInput(exact.get(), data.size()), 0) << path;
}

TEST(FuzzCorpus, EverySeedPasses) {
  std::vector<std::string> files = FilesIn(FUZZ_CORPUS_DIR);
  ASSERT_FALSE(files.empty()) << "no seeds in " << FUZZ_CORPUS_DIR;
  for (const std::string &f : files) {
    Replay(f);
  }
}

// A saved reproducer; ctest names the test by its file name.
struct SavedInput {
  std::string path;
};

void PrintTo(const SavedInput &s, std::ostream *os) {
  *os << std::filesystem::path(s.path).filename().string();
}

std::vector<SavedInput> SavedIn(const char *dir) {
  std::vector<SavedInput> saved;
  for (const std::string &f : FilesIn(dir)) {
    saved.push_back(SavedInput{f});
  }
  return saved;
}

class Regression : public ::testing::TestWithParam<SavedInput> {};

TEST_P(Regression, Passes) {
  Replay(GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Saved, Regression, ::testing::ValuesIn(SavedIn(FUZZ_REGRESSION_DIR)));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

} // namespace
