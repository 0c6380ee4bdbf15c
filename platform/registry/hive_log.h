// A hive's transaction logs, and recovery from them as Windows recovers a
// hive it did not close cleanly: in memory, from the primary file's bytes
// and its logs' bytes to a recovered image, or a refusal that names the log
// and the reason. Nothing here touches a file (hive_log_files.cpp finds and
// reads the logs beside a hive), so the fuzz target and a log writer use
// the same format knowledge: the base block's fields, the old format's
// dirty vector and 512-byte pages, the new format's HvLE entries and their
// Marvin32 hashes.
//
// The two formats:
// - old (NT 3.51 to Windows 8: SYSTEM.LOG, or SYSTEM.LOG1 and .LOG2): a
//   copy of the base block's first 512 bytes (file type 1, or 2 up to
//   Windows 2000), "DIRT" and a bitmap of the 512-byte pages of the bins,
//   then each dirty page in order. Such a log applies when its base block
//   is whole (checksum right, both sequence numbers equal) and its time is
//   the hive's.
// - new (Windows 8.1 on: SYSTEM.LOG1 and .LOG2): the base block copy (file
//   type 6), then entries "HvLE" at 512-byte boundaries, each with its
//   sequence number, the size of the bins after it and its pages, hashed;
//   entries run on across both logs, and recovery stops at the first one
//   that is torn, stale or out of sequence.
#ifndef W32_HIVE_LOG_H
#define W32_HIVE_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hive_log {

// The base block's fields (regf_layout.h has kBins and the checksum).
const size_t kSeq1At = 0x04;    // raised as a write starts
const size_t kSeq2At = 0x08;    // raised as it ends: equal when clean
const size_t kTimeAt = 0x0c;    // FILETIME of the last write
const size_t kMajorAt = 0x14;   // 1
const size_t kTypeAt = 0x1c;    // 0 primary, 1 or 2 old-format log, 6 new-format log
const size_t kBinsAt = 0x28;    // bytes of bins after the base block
const size_t kClusterAt = 0x2c; // sector size / 512
const size_t kNameAt = 0x30;    // UTF-16LE tail of the hive's path, 64 bytes
const size_t kNameLen = 0x40;
const size_t kFlagsAt = 0x90;
const size_t kVistaMarkAt = 0xa4; // "rmtm": written by Windows Vista and later
const size_t kChecksumAt = 0x1fc;
// The first bin's header keeps a copy of the base block's time here.
const size_t kBinTimeAt = 0x14;

const uint32_t kTypePrimary = 0;
const uint32_t kTypeLog = 1;   // old format, Windows XP on
const uint32_t kTypeLogNt = 2; // old format, up to Windows 2000
const uint32_t kTypeLogNew = 6;

// A log's base block copy and, in the old format, each page: 512 bytes
// whatever the disk's sectors (Windows 8 on always writes 512).
const size_t kSector = 512;
// Windows marks the bins dirty, and a save writes them, in pages of 4,096.
const size_t kPage = 4096;

struct BaseBlock {
  bool whole = false; // "regf" and the checksum right
  uint32_t seq1 = 0, seq2 = 0, major = 0, minor = 0, type = 0, root = 0, bins = 0, cluster = 0,
           flags = 0;
  uint64_t time = 0;
};

// The base block at P (SIZE bytes available; less than 512 is not whole).
BaseBlock base_block(const unsigned char *p, size_t size);
// Whether Windows would recover the hive before use: its base block's
// checksum is wrong or its two sequence numbers differ. A file that does
// not start with "regf" or is shorter than 512 bytes is not a hive to
// recover.
bool needs_recovery(const unsigned char *base, size_t size);
// The checksum stored again (BLOCK holds at least 512 bytes).
void stamp_checksum(unsigned char *block);
// A log's copy of the base block: BLOCK's first 512 bytes with the file
// type TYPE and the checksum made again.
std::string log_base_block(const unsigned char *block, uint32_t type);

// The old format.
// "DIRT" and a bit per 512-byte page of BINS bytes of bins.
size_t dirty_vector_size(uint32_t bins);
// Where the dirty pages start in a log of SECTOR-byte sectors: the sector
// after the dirty vector's last.
size_t old_pages_at(uint32_t bins, size_t sector);
bool page_is_dirty(const unsigned char *bitmap, size_t page);
// A whole old-format log: the base block copy of BLOCK (type 1 or 2; its
// bins size BINS_SIZE), the dirty vector of DIRTY (a flag per 512-byte
// page) and those pages of BINS, the hive's bins as they are to be. Its
// sectors are SECTOR bytes (512 times the clustering factor BLOCK gives,
// which holds at least that many bytes).
std::string old_log(const unsigned char *block, uint32_t type, const unsigned char *bins,
                    uint32_t bins_size, const std::vector<bool> &dirty, size_t sector = kSector);

// The new format.
const size_t kEntryHead = 40;
const char kEntrySignature[] = "HvLE";
struct EntryHead {
  uint32_t size = 0, flags = 0, seq = 0, bins = 0, count = 0;
  uint64_t hash1 = 0, hash2 = 0;
};
// An entry's header at P.
EntryHead entry_head(const unsigned char *p);
// Hash-1: from the first page reference to the entry's end (SIZE bytes in
// all); Hash-2: the first 32 bytes, Hash-1 in them.
uint64_t entry_hash1(const unsigned char *entry, uint32_t size);
uint64_t entry_hash2(const unsigned char *entry);
// Both hashes of the entry at ENTRY (SIZE bytes) written again.
void stamp_entry(unsigned char *entry, uint32_t size);
// A page of an entry: its offset from the first bin, and its bytes.
using EntryPage = std::pair<uint32_t, std::string>;
// A whole entry, padded to 512 bytes and hashed.
std::string log_entry(uint32_t seq, uint32_t flags, uint32_t bins,
                      const std::vector<EntryPage> &pages);

// Recovery.
struct LogFile {
  std::string name;   // as it lies beside the hive ("SYSTEM.LOG1"), or would
  std::string bytes;  // the whole file
  bool found = false; // false: there is no such file
};
// The logs Windows may have left beside a hive: one (SYSTEM.LOG) or two
// (SYSTEM.LOG1, SYSTEM.LOG2). Any of them may be missing or empty.
struct Logs {
  LogFile log, log1, log2;
};

struct Recovery {
  std::string image;   // the hive as recovered, clean
  std::string summary; // what was applied: the logs, their entries or pages
};

// Reads the logs of the hive file HIVE (its name as it lies in the folder
// DIR_FD): HIVE.LOG, .LOG1 and .LOG2 in any case, as a Windows volume
// may spell them, each opened beside it without following a symbolic
// link, and only when it is a regular file. False with *why ("NAME: ...")
// for a log that cannot be read so, or two whose names differ only in case.
bool read_logs(int dir_fd, const std::string &hive, Logs *logs, std::string *why);

enum class Result {
  kRecovered,
  kNoLog,   // every log is missing or empty
  kRefused, // *why names each log and its reason ("SYSTEM.LOG1: ...")
};

// The dirty hive PRIMARY (SIZE bytes) recovered from LOGS as Windows does.
// Recovered: *out holds the image, its base block made clean (both
// sequence numbers the highest the hive and its logs hold, so that a save,
// which raises them, leaves no log that applies to it; file type 0; the
// bins as the logs left them). Refused when no log can be applied, or the
// one that would be is unsound.
Result recover(const unsigned char *primary, size_t size, const Logs &logs, Recovery *out,
               std::string *why);
// The same on the hive's bytes in *HIVE, which become the image (no copy
// of a large hive): recovered, they are moved into out->image; refused,
// what is left in *HIVE is not to be used.
Result recover_in_place(std::string *hive, const Logs &logs, Recovery *out, std::string *why);

// A save that logs first, as Windows writes a hive: the dirty pages into a
// log, synced; the base block marked dirty (the save's sequence number as
// the first, the one before it as the second, the save's time), synced;
// the pages in place, synced; the base block clean, synced. Cut anywhere,
// the hive is clean and old, or dirty with a whole log that gives the new.
// Which log and which format are the installation's own:
// - .LOG1 and .LOG2 (Vista on) where either holds anything, or where they
//   are there and .LOG holds nothing or the hive bears Vista's mark
//   ("rmtm"); else .LOG (NT 4.0 to XP). Only a file that is there is
//   written: none is made.
// - The new format where a log in use holds a whole new-format base block;
//   the old where one holds an old-format one (of its file type, 1, or 2
//   as up to Windows 2000); with logs that hold nothing, the old format,
//   which every Windows reads (type 2 in a lone .LOG of a hive of format
//   1.3 or 1.4, as NT 4.0 and 2000 write them; type 1 otherwise), but the
//   new for a hive of format 1.6, which only Windows 10 and later write.
// - Old format: .LOG1 (.LOG2 when there is no .LOG1): Windows goes back to
//   the first log after every write that reached the hive. New format: the
//   log that holds no entry, or the older ones, so that the latest entries
//   Windows wrote stay until the save's own are whole.
// The save's sequence number is above the hive's, every log's base block's
// and every whole entry's (two above for the new format, so that the
// hive's second number, the first entry recovery may apply, is past every
// entry left from before); its time is later than the hive's and every
// log's, so that no log written before is ever the hive's.
struct LogPlan {
  int slot = 0; // 0 .LOG, 1 .LOG1, 2 .LOG2
  bool new_format = false;
  uint32_t type = kTypeLog; // of the log's base block copy
  uint32_t seq = 0;         // the save's
  uint64_t time = 0;        // the save's
  size_t sector = kSector;  // old format: the log's sectors
};
const LogFile &log_at(const Logs &logs, int slot);

enum class PlanResult {
  kPlanned,
  kNoLog,   // no log file beside the hive
  kRefused, // *why says why
};
// The plan of a save that starts from the clean hive whose base block is
// BASE (4,096 bytes), beside LOGS (as read_logs found them), at NOW.
PlanResult plan_log(const unsigned char *base, const Logs &logs, uint64_t now, LogPlan *plan,
                    std::string *why);

// The log such a save writes: BLOCK is the base block as written (4,096
// bytes: its sequence numbers, time and bins size the save's), BINS the
// BINS_SIZE bytes of bins after it, DIRTY the offsets from the first bin of
// the 4,096-byte pages that differ from the hive on disk, ascending.
std::string save_log(const LogPlan &plan, const unsigned char *block, const unsigned char *bins,
                     uint32_t bins_size, const std::vector<uint32_t> &dirty);

} // namespace hive_log

#endif
