// Our own recovery of a hive from the logs beside it, for the crash
// harness to set beside hive_recover.py's: the hive as the store would
// read it, written to OUT.
//
//   crash_recover HIVE OUT
//
// A clean hive is written as it is (its bins); a dirty one as recovered.
// Exit 0 when written, 1 when the hive cannot be recovered (the reason on
// standard error), 2 on a usage or file error.
#include "hive_log.h"
#include "regf_layout.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_recover HIVE OUT\n");
    return 2;
  }
  std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 2;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  hive_log::Logs logs;
  std::string why;
  bool read = fd >= 0 && hive_log::read_logs(fd, leaf, &logs, &why);
  if (fd >= 0) {
    ::close(fd);
  }
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(hive.data());
  std::string out;
  if (hive.size() >= regf::kBins && !hive_log::needs_recovery(bytes, hive.size())) {
    size_t end = regf::kBins + regf::le32(bytes + hive_log::kBinsAt);
    out = hive.substr(0, end);
  } else {
    hive_log::Recovery done;
    if (!read || hive_log::recover(bytes, hive.size(), logs, &done, &why) !=
                     hive_log::Result::kRecovered) {
      std::fprintf(stderr, "%s: cannot be recovered: %s\n", argv[1], why.c_str());
      return 1;
    }
    out = done.image;
  }
  std::ofstream to(argv[2], std::ios::binary | std::ios::trunc);
  to << out;
  return to.good() ? 0 : 2;
}
