// Shared pieces of resdat: see support.h.
#include "support.h"

#include "commands.h"

#include "crt_record.h"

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

static char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameId(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) {
      return false;
    }
  }
  return true;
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

static bool SyncFile(std::FILE *fp) {
#ifdef _WIN32
  return _commit(_fileno(fp)) == 0;
#else
  return fsync(fileno(fp)) == 0;
#endif
}

bool WriteAtomically(const std::string &path, const std::string &bytes, std::string *why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  // The scratch file must be in the target's folder: a rename within one
  // file system is what makes the replacement atomic.
  fs::path dir = target.parent_path();
  std::string scratch;
  std::FILE *fp = nullptr;
  for (int attempt = 0; attempt < 100 && fp == nullptr; ++attempt) {
    scratch = ((dir.empty() ? fs::path(".") : dir) /
               ("." + target.filename().string() + ".resdat-" + RandomTag()))
                  .string();
#ifdef _WIN32
    int fd =
        _open(scratch.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
    if (fd >= 0) {
      fp = fdopen(fd, "wb");
      if (fp == nullptr) {
        close(fd);
      }
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fp == nullptr) {
    *why = std::string("cannot create a scratch file beside it: ") + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  ok = ok && std::fflush(fp) == 0 && SyncFile(fp);
  ok = (std::fclose(fp) == 0) && ok;
  if (ok) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      ::chmod(scratch.c_str(), st.st_mode & 07777);
    }
    fs::rename(scratch, target, ec);
    ok = !ec;
  }
  if (!ok) {
    std::remove(scratch.c_str());
    *why = ec ? "cannot be replaced: " + ec.message() : "cannot be written";
    return false;
  }
  return true;
}

// ---- The line map ----

namespace {

// Reads the data as the library's reader does: pieces of at most 255
// characters, CR LF as LF, Ctrl-Z as the end.
struct PieceReader {
  const std::string &data;
  std::size_t pos = 0;
  long line = 1; // line of the next piece
  bool eof = false;

  explicit PieceReader(const std::string &d) : data(d) {}

  // The next piece; met_end tells that the end was met while reading it.
  std::string Next(long *piece_line, bool *met_end) {
    std::string piece;
    *piece_line = line;
    *met_end = false;
    while (piece.size() < 255) {
      if (eof || pos >= data.size() || data[pos] == 0x1A) {
        eof = true;
        *met_end = true;
        break;
      }
      char c = data[pos++];
      if (c == '\r' && pos < data.size() && data[pos] == '\n') {
        c = data[pos++];
      }
      piece += c;
      if (c == '\n') {
        ++line;
        break;
      }
    }
    return piece;
  }
};

const char *const kSettingNames[] = {"BusType", "MemAddr", "DefMode", "MemSize", "MemConfig"};

bool StartsWithId(const std::string &line, const char *id) {
  std::size_t n = std::strlen(id);
  return line.size() >= n && SameId(line.substr(0, n), id);
}

} // namespace

DatMap MapDatFile(const std::string &bytes) {
  DatMap map;
  PieceReader in(bytes);
  long line = 0;
  bool met_end = false;
  while (!in.eof) {
    std::string piece = in.Next(&line, &met_end);
    if (piece.empty()) {
      break;
    }
    if (piece[0] == ';') {
      continue;
    }
    if (piece[0] == '[') {
      if (piece.size() > 1 && piece[1] == 'M') {
        MapMonitor m{line, 0, {}};
        std::string name = in.Next(&m.name_line, &met_end);
        if (name.empty()) {
          map.monitors.push_back(m);
          break;
        }
        for (;;) {
          long l = 0;
          std::string r = in.Next(&l, &met_end);
          if (met_end || r.empty() || r[0] == '\n') {
            break;
          }
          m.res_lines.push_back(l);
        }
        map.monitors.push_back(m);
      } else if (piece.size() > 1 && piece[1] == 'T') {
        MapBlock b;
        b.header = line;
        b.ref = piece.substr(1, piece.find_first_of("] \t\n", 1) - 1);
        for (;;) {
          long l = 0;
          std::string r = in.Next(&l, &met_end);
          if (met_end || r.empty() || r[0] == '\n') {
            break;
          }
          b.offsets.push_back(b.body.size());
          b.lines.push_back(l);
          b.body += r;
        }
        map.blocks.push_back(b);
      } else {
        break; // the reader refuses the file here
      }
      continue;
    }
    for (const char *id : kSettingNames) {
      if (StartsWithId(piece, id)) {
        map.settings.push_back(MapSetting{id, line});
        break;
      }
    }
  }
  return map;
}

long LineAt(const MapBlock &block, std::size_t offset) {
  long line = block.header;
  for (std::size_t i = 0; i < block.offsets.size() && block.offsets[i] <= offset; ++i) {
    line = block.lines[i];
  }
  return line;
}

long SettingLine(const DatMap &map, const char *name) {
  long line = 0;
  for (const MapSetting &s : map.settings) {
    if (s.name == name) {
      line = s.line;
    }
  }
  return line;
}

bool HasMemConfig(const DatMap &map) {
  return SettingLine(map, "MemConfig") != 0;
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

const KitOps &KitFor(const std::string &kit_option, const DatMap &map) {
  if (const KitOps *k = KitNamed(kit_option)) {
    return *k;
  }
  return HasMemConfig(map) ? UnattendedKit() : InteractiveKit();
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
std::string LineText(const std::string &bytes, long n) {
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
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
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
    return text + ": \"" + LineText(bytes, err.line) + "\"";
  }
  *line = LineCount(bytes);
  return text;
}

static std::string ReadFailure(const KitReadError &err) {
  return err.line > 0 ? "line " + std::to_string(err.line) + ": " + err.what : err.what;
}

int LoadFile(const std::string &path, const std::string &kit_option, Loaded *out) {
  std::string why;
  if (!ReadBytes(path, &out->bytes, &why)) {
    Complain(path, why);
    return kExitUsage;
  }
  out->map = MapDatFile(out->bytes);
  out->kit = &KitFor(kit_option, out->map);
  KitReadError err;
  if (!out->kit->read(path.c_str(), &out->db, &err)) {
    long line = 0;
    std::string text = ReadFailureText(err, out->bytes, &line);
    Complain(path, (err.line > 0 ? "line " + std::to_string(line) + ": " : "") + text);
    return kExitFail;
  }
  return kExitOk;
}

// ---- Writing ----

namespace {

// A value as a setting, name or reference line can hold it: quoted when it
// would otherwise not read back (a ";", blanks in front, a quote in front).
std::string ValueText(const std::string &v) {
  bool quote = v.find(';') != std::string::npos ||
               (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '"'));
  return quote ? "\"" + v + "\"" : v;
}

} // namespace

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

std::string ComposeText(const KitDb &db) {
  std::string out;
  for (const KitSetting &s : db.settings) {
    out += s.name + " = " + ValueText(s.value) + "\n";
  }
  out += "\n";
  auto ref = [&](int b) {
    return "T" + std::to_string(b) + ":" + db.blocks[b].id + "x" + db.blocks[b].refresh;
  };
  int n = 0;
  for (const KitMonitor &m : db.monitors) {
    out += "[M" + std::to_string(n++) + "]\nname=" + ValueText(m.name) + "\n";
    int k = 0;
    for (const KitMode &mode : m.modes) {
      out += "timing" + std::to_string(k++) + " = " + ref(mode.block) + "\n";
    }
    out += "\n";
  }
  for (std::size_t b = 0; b < db.blocks.size(); ++b) {
    out += "[" + ref(static_cast<int>(b)) + "]\n" + db.blocks[b].text + "\n";
  }
  return out;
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
