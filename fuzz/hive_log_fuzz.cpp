// Fuzz target of recovery from a hive's transaction logs. The input holds a
// hive and its two logs: a flags byte, the hive's and the first log's
// lengths (32-bit little-endian), the hive, the first log, and the second
// log (the rest). Flag 1 makes every base block's checksum and every
// entry's hashes right first, so that changes reach what lies behind
// them; flag 2 names the first log SYSTEM.LOG (one log, as up to XP)
// instead of SYSTEM.LOG1; flag 4 saves a change on a hive that opens
// clean too (a save in place after its log).
//
// What must hold: recovery is the same twice; a recovered image is a clean
// hive (checksum right, sequence numbers equal, file type 0, bins as long
// as the image); a refusal names a log or says why none applies; opening
// the files through the store writes none of them, and succeeds on a
// hive that needs recovery only when it was recovered; a change saved on
// the recovered hive (our own writer), or on a clean one, leaves a clean
// hive that holds it, at most one log changed, and logs that, were the
// hive marked dirty again, give it back as it is; a save that fails
// leaves every file as it was.
#include "fuzz_util.h"

#include "hive_log.h"
#include "hive_store.h"
#include "regf_layout.h"
#include "store_errors.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadWhole(const std::string &path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[1 << 16];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return out;
}

unsigned char *Bytes(std::string *s) {
  return reinterpret_cast<unsigned char *>(&(*s)[0]);
}

uint32_t Take32(const uint8_t *data, std::size_t size, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && at + i < size; ++i) {
    v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
  }
  return v;
}

// The checksum of a base block, and the hashes of each entry that follows
// it in a log, made right.
void Repair(std::string *file) {
  if (file->size() < hive_log::kSector || file->compare(0, 4, "regf") != 0) {
    return;
  }
  hive_log::stamp_checksum(Bytes(file));
  for (std::size_t at = hive_log::kSector; file->size() - at >= hive_log::kEntryHead;) {
    unsigned char *e = Bytes(file) + at;
    uint32_t size = hive_log::entry_head(e).size;
    if (file->compare(at, 4, hive_log::kEntrySignature) != 0 || size < hive_log::kSector ||
        size % hive_log::kSector != 0 || size > file->size() - at) {
      break;
    }
    hive_log::stamp_entry(e, size);
    at += size;
  }
}

struct Input {
  std::string hive, first, second;
  bool single = false;
};

hive_log::Logs LogsOf(const Input &in) {
  hive_log::Logs logs;
  hive_log::LogFile *first = in.single ? &logs.log : &logs.log1;
  first->name = in.single ? "SYSTEM.LOG" : "SYSTEM.LOG1";
  first->bytes = in.first;
  first->found = true;
  logs.log2.name = "SYSTEM.LOG2";
  logs.log2.bytes = in.second;
  logs.log2.found = true;
  logs.log.name = logs.log.name.empty() ? "SYSTEM.LOG" : logs.log.name;
  logs.log1.name = logs.log1.name.empty() ? "SYSTEM.LOG1" : logs.log1.name;
  return logs;
}

bool NamesWhy(const std::string &why) {
  return why.find("SYSTEM.LOG") != std::string::npos || why == "no entry of its logs applies" ||
         why == "the hive is shorter than its base block, and no log gives it" ||
         why == "its sequence numbers are at the end of their range";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  w32_store_take_errors();
  if (size < 9) {
    return 0;
  }
  Input in;
  uint8_t flags = data[0];
  std::size_t at = 9;
  std::size_t hive_len = std::min<std::size_t>(Take32(data, size, 1), size - at);
  in.hive.assign(reinterpret_cast<const char *>(data) + at, hive_len);
  at += hive_len;
  std::size_t first_len = std::min<std::size_t>(Take32(data, size, 5), size - at);
  in.first.assign(reinterpret_cast<const char *>(data) + at, first_len);
  at += first_len;
  in.second.assign(reinterpret_cast<const char *>(data) + at, size - at);
  in.single = (flags & 2) != 0;
  if ((flags & 1) != 0) {
    Repair(&in.hive);
    Repair(&in.first);
    Repair(&in.second);
  }

  // The recovery alone.
  hive_log::Logs logs = LogsOf(in);
  const unsigned char *hive = reinterpret_cast<const unsigned char *>(in.hive.data());
  hive_log::Recovery done, again;
  std::string why, why_again;
  hive_log::Result result = hive_log::recover(hive, in.hive.size(), logs, &done, &why);
  FUZZ_CHECK(hive_log::recover(hive, in.hive.size(), logs, &again, &why_again) == result);
  FUZZ_CHECK(again.image == done.image && why_again == why);
  if (result == hive_log::Result::kRecovered) {
    std::string &image = done.image;
    hive_log::BaseBlock b = hive_log::base_block(Bytes(&image), image.size());
    FUZZ_CHECK(image.size() >= 0x1000 && b.whole && b.seq1 == b.seq2);
    FUZZ_CHECK(b.type == hive_log::kTypePrimary && b.bins == image.size() - 0x1000);
    FUZZ_CHECK(!hive_log::needs_recovery(Bytes(&image), image.size()));
    FUZZ_CHECK(!done.summary.empty());
  } else if (result == hive_log::Result::kRefused) {
    FUZZ_CHECK(NamesWhy(why));
  }

  // The same files through the store: read, nothing written.
  static const std::string dir = fuzz::ScratchDir::Path();
  static const std::string path = dir + "/SYSTEM";
  for (const char *leaf : {"/SYSTEM.LOG", "/SYSTEM.LOG1", "/SYSTEM.LOG2"}) {
    ::unlink((dir + leaf).c_str());
  }
  const std::string first_path = dir + (in.single ? "/SYSTEM.LOG" : "/SYSTEM.LOG1");
  const std::string second_path = dir + "/SYSTEM.LOG2";
  FUZZ_CHECK(fuzz::WriteWholeFile(path, hive, in.hive.size()));
  FUZZ_CHECK(fuzz::WriteWholeFile(first_path, reinterpret_cast<const uint8_t *>(in.first.data()),
                                  in.first.size()));
  FUZZ_CHECK(fuzz::WriteWholeFile(second_path, reinterpret_cast<const uint8_t *>(in.second.data()),
                                  in.second.size()));
  bool dirty = hive_log::needs_recovery(hive, in.hive.size());
  W32Hive *h = nullptr;
  LONG rc = w32_hive_open(path, W32_HIVE_READ | W32_HIVE_CONTROL_SETS, &h);
  FUZZ_CHECK((rc == ERROR_SUCCESS) == (h != nullptr));
  if (h != nullptr) {
    w32_hive_key_exists(h, "CurrentControlSet\\Services\\krand\\Device0");
    w32_hive_close(h);
  }
  FUZZ_CHECK(ReadWhole(path) == in.hive && ReadWhole(first_path) == in.first &&
             ReadWhole(second_path) == in.second);
  // A hive whose sequence numbers differ opens only as recovered.
  bool torn = in.hive.size() >= 12 && in.hive.compare(4, 4, in.hive, 8, 4) != 0;
  FUZZ_CHECK(rc != ERROR_SUCCESS || !dirty || !torn || result == hive_log::Result::kRecovered);
  bool recovered = dirty && result == hive_log::Result::kRecovered;
  if (rc != ERROR_SUCCESS || !(recovered || (!dirty && (flags & 4) != 0))) {
    return 0;
  }

  // A change saved on the hive as opened.
  FUZZ_CHECK(w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS | W32_HIVE_OWN_WRITER,
                           &h) == ERROR_SUCCESS);
  const BYTE v[4] = {2, 0, 0, 0};
  bool set = w32_hive_set_value(h, "", "KrandFuzz", REG_DWORD, v, 4) == ERROR_SUCCESS;
  bool saved = set && w32_hive_commit(h) == ERROR_SUCCESS;
  w32_hive_close(h);
  std::string first_now = ReadWhole(first_path), second_now = ReadWhole(second_path);
  if (!saved) {
    FUZZ_CHECK(ReadWhole(path) == in.hive && first_now == in.first && second_now == in.second);
    return 0;
  }
  FUZZ_CHECK(first_now == in.first || second_now == in.second);
  std::string written = ReadWhole(path);
  FUZZ_CHECK(!hive_log::needs_recovery(Bytes(&written), written.size()));
  FUZZ_CHECK(w32_hive_open(path, W32_HIVE_READ, &h) == ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<BYTE> got;
  FUZZ_CHECK(w32_hive_query_value(h, "", "KrandFuzz", &type, &got) == ERROR_SUCCESS);
  FUZZ_CHECK(type == REG_DWORD && got == std::vector<BYTE>(v, v + 4));
  w32_hive_close(h);
  // Marked dirty again (as a cut after the save marked it leaves it), the
  // written hive is given back by its log, bin for bin.
  regf::put_le32(Bytes(&written) + hive_log::kSeq1At,
                 regf::le32(Bytes(&written) + hive_log::kSeq1At) + 1);
  hive_log::stamp_checksum(Bytes(&written));
  Input now = in;
  now.first = first_now;
  now.second = second_now;
  hive_log::Recovery given;
  std::size_t bins = regf::le32(Bytes(&written) + hive_log::kBinsAt);
  FUZZ_CHECK(hive_log::recover(Bytes(&written), written.size(), LogsOf(now), &given, &why) ==
             hive_log::Result::kRecovered);
  FUZZ_CHECK(given.image.size() == 0x1000 + bins &&
             given.image.compare(0x1000, bins, written, 0x1000, bins) == 0);
  return 0;
}
