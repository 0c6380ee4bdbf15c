// Shared pieces of resdat: see support.h.
#include "support.h"
#include "ascii.h"

#include "replace_file.h"

#include "commands.h"

#include "crt_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

void Complain(const std::string &where, const std::string &message) {
  std::fprintf(stderr, "resdat: %s: %s\n", where.c_str(), message.c_str());
}

int Usage(const std::string &command, const std::string &message) {
  Complain(command, message + " (resdat " + command + " --help tells more)");
  return kExitUsage;
}

bool SameId(const std::string &a, const std::string &b) {
  return ascii_same_blind(a, b);
}

std::string Quoted(const std::string &s) {
  return "\"" + s + "\"";
}

// ---- Files ----

bool ReadBytes(const std::string &path, std::string *bytes, std::string *why) {
  std::FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
    bytes->append(buf, n);
  }
  bool ok = std::ferror(fp) == 0;
  std::fclose(fp);
  if (!ok) {
    *why = "cannot be read";
  }
  return ok;
}

static std::string RandomTag() {
  static std::mt19937_64 rng{std::random_device{}()};
  char tag[20];
  std::snprintf(tag, sizeof tag, "%012llx",
                static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
  return tag;
}

namespace {

const std::uint64_t kMaxKitFile = static_cast<std::uint64_t>(kMaxKitFileMiB) << 20;

// Scratch files of ours beside a target older than this are left by a run
// that was killed: a run takes well under a second.
const long kStaleScratchAge = 600;

// Which file was read: another program's save or edit changes it.
struct FileId {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
  bool Same(const FileId &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime_sec == o.mtime_sec &&
           mtime_nsec == o.mtime_nsec;
  }
};

// What a file that is not a regular file is, for the refusal.
std::string KindOf(unsigned mode) {
#ifdef _WIN32
  return (mode & _S_IFMT) == _S_IFDIR   ? "a folder"
         : (mode & _S_IFMT) == _S_IFCHR ? "a device"
                                        : "not a file";
#else
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO (named pipe)";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a file";
#endif
}

std::string NotRegular(unsigned mode) {
  return "not a regular file but " + KindOf(mode);
}

std::string TooLarge() {
  return "larger than " + std::to_string(kMaxKitFileMiB) +
         " MiB, which no kit's data file is (a whole kit fits on a 1.44 MB floppy)";
}

#ifndef _WIN32
// Takes the exclusive flock on fd, the file at path; fd, or -1 when it is
// not held. *again says that path names another file by now (a save
// replaced it while we waited): the caller takes the lock on that one. A
// file system without locks goes without (*again false).
int LockFile(const std::string &path, int fd, bool *again) {
  *again = false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return -1;
  }
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    *again = true;
    return -1;
  }
  return fd;
}
#endif

// Reads a kit file: only a regular file, opened without ever waiting, and
// at most kMaxKitFile bytes. With lock, *lock_fd receives the open file
// holding the exclusive lock (-1 where there is none). False with the
// reason in why.
bool ReadKitFile(const std::string &path, bool lock, std::string *bytes, FileId *id, int *lock_fd,
                 std::string *why) {
  bytes->clear();
  if (lock_fd != nullptr) {
    *lock_fd = -1;
  }
#ifdef _WIN32
  (void)lock;
  std::FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct _stat64 st;
  bool ok = ::_fstat64(_fileno(fp), &st) == 0;
  if (ok && (st.st_mode & _S_IFMT) != _S_IFREG) {
    *why = NotRegular(st.st_mode);
  } else if (ok && static_cast<std::uint64_t>(st.st_size) > kMaxKitFile) {
    *why = TooLarge();
  } else if (!ok) {
    *why = "cannot be read";
  } else {
    id->size = static_cast<std::uint64_t>(st.st_size);
    id->mtime_sec = st.st_mtime;
    char buf[65536];
    std::size_t n;
    while (bytes->size() <= kMaxKitFile && (n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
      bytes->append(buf, n);
    }
    ok = std::ferror(fp) == 0;
    *why = ok ? "" : "cannot be read";
  }
  std::fclose(fp);
  if (why->empty() && bytes->size() > kMaxKitFile) {
    *why = TooLarge(); // grew while it was read
  }
  return why->empty();
#else
  int fd = -1;
  struct stat st;
  for (int tries = 0; tries < 100; ++tries) {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // A socket cannot be opened at all: say what it is all the same.
      *why = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)
                 ? NotRegular(st.st_mode)
                 : std::string("cannot open: ") + std::strerror(err);
      return false;
    }
    bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxKitFile) {
      *why = !known                 ? std::string("cannot be read: ") + std::strerror(errno)
             : !S_ISREG(st.st_mode) ? NotRegular(st.st_mode)
                                    : TooLarge();
      ::close(fd);
      return false;
    }
    bool again = false;
    if (!lock || LockFile(path, fd, &again) >= 0 || !again) {
      break;
    }
    ::close(fd); // replaced while we waited: lock the file the name holds now
    fd = -1;
  }
  if (fd < 0) {
    *why = "cannot be locked: it keeps being replaced";
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0; // as it is under the lock
  bytes->reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (ok && bytes->size() <= kMaxKitFile) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n >= 0;
    if (n <= 0) {
      break;
    }
    bytes->append(buf, static_cast<std::size_t>(n));
  }
  id->dev = static_cast<std::uint64_t>(st.st_dev);
  id->ino = static_cast<std::uint64_t>(st.st_ino);
  id->size = static_cast<std::uint64_t>(st.st_size);
  id->mtime_sec = st.st_mtim.tv_sec;
  id->mtime_nsec = st.st_mtim.tv_nsec;
  *why = !ok                           ? std::string("cannot be read: ") + std::strerror(errno)
         : bytes->size() > kMaxKitFile ? TooLarge() // grew while it was read
                                       : "";
  if (why->empty() && lock && lock_fd != nullptr) {
    *lock_fd = fd; // held until the edit is written
  } else {
    ::close(fd);
  }
  return why->empty();
#endif
}

// The file LoadFile read last, as it was read, for the check before an
// edit replaces a file; and the lock held on it.
struct KitRead {
  bool valid = false;
  std::string path;
  FileId id;
  std::string bytes;
  int lock_fd = -1;
};
KitRead g_read;

void ReleaseRead() {
#ifndef _WIN32
  if (g_read.lock_fd >= 0) {
    ::close(g_read.lock_fd);
  }
#endif
  g_read = KitRead{};
}

// Whether the file g_read names is still the one read, with the same bytes.
bool StillAsRead() {
  std::string now, why;
  FileId id;
  return g_read.valid && ReadKitFile(g_read.path, false, &now, &id, nullptr, &why) &&
         id.Same(g_read.id) && now == g_read.bytes;
}

// This run's folder for scratch files: made by mkdtemp (mode 0700) in the
// system's temporary folder, so that no other user can put anything in the
// way of a name; removed with what it holds at exit.
std::string g_scratch_dir;

void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_scratch_dir, ec);
}

const std::string &ScratchDir() {
  static bool tried = false;
  if (tried) {
    return g_scratch_dir;
  }
  tried = true;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return g_scratch_dir;
  }
#ifdef _WIN32
  for (int attempt = 0; attempt < 100 && g_scratch_dir.empty(); ++attempt) {
    std::filesystem::path dir = tmp / ("resdat-" + RandomTag());
    if (std::filesystem::create_directory(dir, ec)) {
      g_scratch_dir = dir.string();
    }
  }
#else
  std::string dir = (tmp / "resdat-XXXXXX").string();
  if (::mkdtemp(&dir[0]) != nullptr) {
    g_scratch_dir = dir;
  }
#endif
  if (!g_scratch_dir.empty()) {
    std::atexit(RemoveScratchDir);
  }
  return g_scratch_dir;
}

} // namespace

void (*g_before_edit_check)(const std::string &read_path) = nullptr;

std::string TempPath(const char *tag) {
  const std::string &dir = ScratchDir();
  return dir.empty() ? std::string() : dir + "/" + tag + "-" + RandomTag() + ".tmp";
}

bool WriteScratch(const std::string &path, const std::string &bytes, std::string *why) {
#ifdef _WIN32
  int fd = path.empty() ? -1
                        : ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                  _S_IREAD | _S_IWRITE);
#else
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    *why = "cannot make a scratch file in the temporary folder";
    return false;
  }
  bool ok = replace_file_write_all(fd, bytes.data(), bytes.size());
#ifdef _WIN32
  ok = ::_close(fd) == 0 && ok;
#else
  ok = ::close(fd) == 0 && ok;
#endif
  if (!ok) {
    *why = "cannot write a scratch file in the temporary folder";
    std::remove(path.c_str());
  }
  return ok;
}

namespace {

// WriteAtomically, and with check_read the check that the file LoadFile
// read is unchanged, made after the new file is written and synced and
// just before the rename (a text made from no file read needs none).
bool Replace(const std::string &path, const std::string &bytes, bool check_read, std::string *why) {
  check_read = check_read && g_read.valid;
  const std::string read_path = g_read.path;
  // A scratch file of ours that a killed run left beside the target.
#ifndef _WIN32
  char *real = ::realpath(path.c_str(), nullptr);
  replace_file_remove_stale(real != nullptr ? real : path, kStaleScratchAge);
  std::free(real);
#endif
  enum { kNoScratch, kNotWritten, kWritten, kChanged } stage = kNoScratch;
  bool replaced = false;
  int err = replace_file(
      path,
      [&](int fd) {
        stage = kNotWritten;
        if (!replace_file_write_all(fd, bytes.data(), bytes.size())) {
          return false;
        }
        stage = kWritten;
        if (!check_read) {
          return true;
        }
#ifdef _WIN32
        bool synced = ::_commit(fd) == 0;
#else
        bool synced = ::fdatasync(fd) == 0; // so that the rename follows the check at once
#endif
        if (!synced) {
          return false;
        }
        if (g_before_edit_check != nullptr) {
          g_before_edit_check(g_read.path);
        }
        if (!StillAsRead()) {
          stage = kChanged;
          errno = 0;
          return false;
        }
        return true;
      },
      nullptr, &replaced);
  if (check_read) {
    ReleaseRead();
  }
  if (err == 0) {
    return true;
  }
  if (replaced) {
    // The new file is in place; only its name may not last.
    Complain(path, std::string("written, but its folder could not be synced to disk (") +
                       std::strerror(err) +
                       "): the change is in the file but may not survive a power cut");
    return true;
  }
  switch (stage) {
  case kNoScratch:
    if (err == EACCES || err == EPERM || err == EROFS) {
      *why = "cannot be changed: the file or its folder is read-only";
    } else {
      *why = std::string("cannot create a scratch file beside it: ") + std::strerror(err);
    }
    break;
  case kNotWritten:
    *why = "cannot be written";
    break;
  case kWritten: // the sync, the close or the rename
    *why = std::string("cannot be replaced: ") + std::strerror(err);
    break;
  case kChanged:
    *why = read_path == path ? std::string("changed or removed by another program since it was "
                                           "read; nothing written (run the command again)")
                             : "not written: " + read_path +
                                   " changed or was removed since it was read (run the command "
                                   "again)";
    break;
  }
  return false;
}

} // namespace

bool WriteAtomically(const std::string &path, const std::string &bytes, std::string *why) {
  return Replace(path, bytes, false, why);
}

// ---- Records ----

Record BlockRecord(const std::string &text, bool unattended) {
  Record rec;
  DWORD values[CRT_RECORD_VALUES] = {};
  const char *value_text[CRT_RECORD_VALUES] = {};
  rec.count = ReadCrtRecord(text.c_str(), unattended ? 1 : 0, values, value_text);
  for (int i = 0; i < CRT_RECORD_VALUES; ++i) {
    rec.v[i] = static_cast<long>(static_cast<int32_t>(values[i]));
    if (value_text[i] != nullptr) {
      rec.at[i] = static_cast<std::size_t>(value_text[i] - text.c_str()) - 1;
    }
  }
  rec.v[CRT_HDR] = static_cast<long>(values[CRT_HDR]); // unsigned, in 10 kHz
  return rec;
}

std::string ClockNote(const std::string &written, unsigned long stored) {
  char mhz[32];
  std::snprintf(mhz, sizeof mhz, "%lu.%02lu", stored / 100, stored % 100);
  return "the dot clock " + written + " MHz is stored as " + mhz + " MHz (in steps of 10 kHz)";
}

std::string ClockNote(const KitBlock &block, const Record &rec, bool unattended) {
  if (unattended || rec.count < 1) {
    return ""; // hexadecimal 10 kHz units: nothing finer to write
  }
  // The number as written, to the kHz: digits, a point, digits.
  const char *p = block.text.c_str() + rec.at[0] + 1;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  const char *start = p;
  unsigned long long khz = 0;
  int whole = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    khz = khz * 10 + static_cast<unsigned>(*p - '0');
    if (++whole > 7) {
      return ""; // out of range: check says so
    }
  }
  khz *= 1000;
  const char *end = p;
  if (*p == '.') {
    ++end;
    unsigned long long place = 100;
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      khz += place * static_cast<unsigned>(*p - '0');
      place /= 10;
      end = p + 1;
    }
  }
  if (whole == 0) {
    return "";
  }
  const unsigned long stored = static_cast<unsigned long>(rec.v[0]);
  if (khz == static_cast<unsigned long long>(stored) * 10) {
    return "";
  }
  return ClockNote(std::string(start, end), stored);
}

// ---- Kits ----

const KitOps *KitNamed(const std::string &name) {
  if (name == "interactive") {
    return &InteractiveKit();
  }
  if (name == "unattended") {
    return &UnattendedKit();
  }
  return nullptr;
}

const char *SettingOf(const KitDb &db, const char *name) {
  for (const KitSetting &s : db.settings) {
    if (s.name == name) {
      return s.value.c_str();
    }
  }
  return nullptr;
}

namespace {

// Line n (from 1) of the file, for a message: without its line end, bytes
// outside printable ASCII as \xHH, long lines cut.
std::string ShownLine(const std::string &bytes, long n) {
  std::size_t pos = 0;
  for (long i = 1; i < n && pos != std::string::npos; ++i) {
    pos = bytes.find('\n', pos);
    pos = pos == std::string::npos ? pos : pos + 1;
  }
  if (pos == std::string::npos || pos >= bytes.size()) {
    return "";
  }
  std::size_t end = bytes.find('\n', pos);
  std::string raw = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  if (!raw.empty() && raw.back() == '\r') {
    raw.pop_back();
  }
  std::string out;
  for (unsigned char c : raw) {
    if (out.size() >= 60) {
      out += "...";
      break;
    }
    ascii_append_hex_escaped(out, c);
  }
  return out;
}

long LineCount(const std::string &bytes) {
  long n = 0;
  for (char c : bytes) {
    n += c == '\n' ? 1 : 0;
  }
  return bytes.empty() || bytes.back() == '\n' ? n : n + 1;
}

} // namespace

std::string ReadFailureText(const KitReadError &err, const std::string &bytes, long *line) {
  std::string text = err.what.empty()
                         ? "the reader refused the file (code " + std::to_string(err.code) + ")"
                         : err.what;
  *line = err.line;
  if (err.line > 0) {
    return text + ": \"" + ShownLine(bytes, err.line) + "\"";
  }
  *line = LineCount(bytes);
  return text;
}

static std::string ReadFailure(const KitReadError &err) {
  return err.line > 0 ? "line " + std::to_string(err.line) + ": " + err.what : err.what;
}

namespace {

// ReadLoaded; for_edit keeps the file locked and remembered in g_read.
int Load(const std::string &path, const std::string &kit_option, Loaded *out, KitReadError *err,
         bool for_edit) {
  std::string why;
  FileId id;
  int lock_fd = -1;
  if (for_edit) {
    ReleaseRead();
  }
  if (!ReadKitFile(path, for_edit, &out->bytes, &id, &lock_fd, &why)) {
    Complain(path, why);
    return kExitUsage;
  }
  if (for_edit) {
    g_read.valid = true;
    g_read.path = path;
    g_read.id = id;
    g_read.bytes = out->bytes;
    g_read.lock_fd = lock_fd;
  }
  // The library reads by name: it gets a copy of the bytes read.
  const std::string copy = TempPath("read");
  if (!WriteScratch(copy, out->bytes, &why)) {
    Complain(path, why);
    return kExitUsage;
  }
  out->starts.assign(1, 0);
  for (std::size_t i = 0; i < out->bytes.size(); ++i) {
    if (out->bytes[i] == '\n' && i + 1 < out->bytes.size()) {
      out->starts.push_back(i + 1);
    }
  }
  bool ok;
  if (const KitOps *k = KitNamed(kit_option)) {
    out->kit = k;
    ok = k->read(copy.c_str(), &out->db, err);
  } else {
    ok = ReadByFileKit(copy.c_str(), &out->db, err, &out->kit);
  }
  std::remove(copy.c_str());
  return ok ? kExitOk : kExitFail;
}

} // namespace

int ReadLoaded(const std::string &path, const std::string &kit_option, Loaded *out,
               KitReadError *err) {
  return Load(path, kit_option, out, err, false);
}

int LoadFile(const std::string &path, const std::string &kit_option, Loaded *out) {
  KitReadError err;
  int rc = Load(path, kit_option, out, &err, true);
  if (rc == kExitFail) {
    long line = 0;
    std::string text = ReadFailureText(err, out->bytes, &line);
    Complain(path, (err.line > 0 ? "line " + std::to_string(line) + ": " : "") + text);
  }
  return rc;
}

std::size_t LineBegin(const Loaded &f, long n) {
  if (n < 1 || static_cast<std::size_t>(n) > f.starts.size()) {
    return f.bytes.size();
  }
  return f.starts[static_cast<std::size_t>(n) - 1];
}

std::size_t LineEnd(const Loaded &f, long n) {
  std::size_t begin = LineBegin(f, n);
  std::size_t lf = f.bytes.find('\n', begin);
  return lf == std::string::npos ? f.bytes.size() : lf + 1;
}

std::string LineText(const Loaded &f, long n) {
  std::size_t begin = LineBegin(f, n);
  std::string text = f.bytes.substr(begin, LineEnd(f, n) - begin);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
  }
  return text;
}

std::string BlockRef(const Loaded &f, const KitBlock &block) {
  // As the reader takes it: from the "T" up to "]", a blank or the line
  // end, within the first piece of the header line.
  std::string header = LineText(f, block.line).substr(0, 254);
  std::size_t end = header.find_first_of("] \t\r", 1);
  return header.size() > 1 ? header.substr(1, end == std::string::npos ? end : end - 1)
                           : block.id + "x" + block.refresh;
}

long BodyLine(const KitBlock &block, std::size_t offset) {
  long line = block.line + 1;
  for (std::size_t i = 0; i < offset && i < block.text.size(); ++i) {
    line += block.text[i] == '\n' ? 1 : 0;
  }
  return line;
}

long LastLine(const Loaded &f, const KitMonitor &monitor) {
  // The name line follows the header, unless the header is too long for
  // one piece: then its next piece was taken as the name.
  long last = monitor.line + (LineText(f, monitor.line).size() >= 255 ? 0 : 1);
  for (const KitMode &mode : monitor.modes) {
    last = std::max(last, mode.line);
  }
  return last;
}

long LastLine(const KitBlock &block) {
  return BodyLine(block, block.text.size()) - 1;
}

// ---- Writing ----

std::string ValueText(const std::string &v) {
  bool quote = v.find(';') != std::string::npos ||
               (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '"'));
  return quote ? "\"" + v + "\"" : v;
}

bool CanonicalText(const KitOps &kit, const KitDb &db, std::string *text, std::string *why) {
  std::string scratch = TempPath("fmt");
  int code = 0;
  if (!kit.write_dat(scratch.c_str(), &code)) {
    *why = "the library cannot write the data file (code " + std::to_string(code) + ")";
    return false;
  }
  std::string bytes;
  bool ok = ReadBytes(scratch, &bytes, why);
  std::remove(scratch.c_str());
  if (!ok) {
    return false;
  }
  // The writer ends its settings with an empty line; the reader needs
  // MemSize (and MemConfig in the unattended kit), which it leaves out.
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) {
    *why = "the library wrote no settings";
    return false;
  }
  std::string extra;
  for (const char *name : {"MemSize", "MemConfig"}) {
    const char *value = SettingOf(db, name);
    if (value != nullptr && (kit.unattended || std::strcmp(name, "MemSize") == 0)) {
      extra += std::string(name) + " = " + ValueText(value) + "\r\n";
    }
  }
  bytes.insert(end + 2, extra);
  *text = bytes;
  return true;
}

bool SameDb(const KitDb &a, const KitDb &b) {
  if (a.monitors.size() != b.monitors.size() || a.blocks.size() != b.blocks.size() ||
      a.settings.size() != b.settings.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    if (a.blocks[i].id != b.blocks[i].id || a.blocks[i].refresh != b.blocks[i].refresh ||
        a.blocks[i].text != b.blocks[i].text) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.monitors.size(); ++i) {
    const KitMonitor &ma = a.monitors[i];
    const KitMonitor &mb = b.monitors[i];
    if (ma.name != mb.name || ma.modes.size() != mb.modes.size()) {
      return false;
    }
    for (std::size_t k = 0; k < ma.modes.size(); ++k) {
      // A mode comes back spelled as its block spells it.
      if (!SameId(ma.modes[k].id, mb.modes[k].id) || ma.modes[k].block != mb.modes[k].block) {
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < a.settings.size(); ++i) {
    if (a.settings[i].name != b.settings[i].name || a.settings[i].value != b.settings[i].value) {
      return false;
    }
  }
  return true;
}

bool WriteChecked(const KitOps &kit, const std::string &path, const std::string &text,
                  const KitDb &want, std::string *why) {
  // The check copy, made new in this run's own scratch folder.
  std::string scratch = TempPath("check");
  if (!WriteScratch(scratch, text, why)) {
    return false;
  }
  KitDb back;
  KitReadError err;
  bool ok = kit.read(scratch.c_str(), &back, &err);
  std::remove(scratch.c_str());
  if (!ok) {
    *why = "the written form would not read back (" + ReadFailure(err) + ")";
    return false;
  }
  if (!SameDb(back, want)) {
    *why = "the written form would not read back the same (a name or value holds a \";\", a "
           "quote or a line end that the data file cannot keep)";
    return false;
  }
  return Replace(path, text, true, why);
}
