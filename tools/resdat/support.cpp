// Shared pieces of resdat: see support.h.
#include "support.h"
#include "ascii.h"

#include "replace_file.h"

#include "commands.h"

#include "crt_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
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

std::string TempPath(const char *tag) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) {
    dir = ".";
  }
  return (dir / ("resdat-" + std::string(tag) + "-" + RandomTag() + ".tmp")).string();
}

bool WriteAtomically(const std::string &path, const std::string &bytes, std::string *why) {
  // A scratch file beside the target, synced and renamed over it, the
  // folder synced after: a reader sees the old file or the new one. A
  // symbolic link is written through; a read-only file is refused.
  enum { kNoScratch, kNotWritten, kWritten } stage = kNoScratch;
  bool replaced = false;
  int err = replace_file(
      path,
      [&](int fd) {
        stage = kNotWritten;
        if (!replace_file_write_all(fd, bytes.data(), bytes.size())) {
          return false;
        }
        stage = kWritten;
        return true;
      },
      nullptr, &replaced);
  if (err == 0) {
    return true;
  }
  if (replaced) {
    *why =
        std::string("written, but its folder could not be synced to disk: ") + std::strerror(err);
    return false;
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
  }
  return false;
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

int ReadLoaded(const std::string &path, const std::string &kit_option, Loaded *out,
               KitReadError *err) {
  std::string why;
  if (!ReadBytes(path, &out->bytes, &why)) {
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
    ok = k->read(path.c_str(), &out->db, err);
  } else {
    ok = ReadByFileKit(path.c_str(), &out->db, err, &out->kit);
  }
  return ok ? kExitOk : kExitFail;
}

int LoadFile(const std::string &path, const std::string &kit_option, Loaded *out) {
  KitReadError err;
  int rc = ReadLoaded(path, kit_option, out, &err);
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
  std::string scratch = TempPath("check");
  {
    std::ofstream f(scratch, std::ios::binary);
    f << text;
    if (!f.flush()) {
      *why = "cannot write a scratch file";
      std::remove(scratch.c_str());
      return false;
    }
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
  return WriteAtomically(path, text, why);
}
