// Writers of the timing database: the whole database as a timing data file,
// and the driver INI file for the marked monitor and display mode.
//
// Both files have CR LF line ends on every platform: the file is opened in
// binary mode and every line feed, also one inside a stored string, goes out
// as CR LF, which is what a text-mode write on Windows makes of it.
//
// A writer never leaves a half-written file behind: it writes a scratch file
// beside the target and renames it over the target only when every write,
// the flush, the sync to disk and the close have succeeded. On any failure
// it removes the scratch file, leaves the target as it was and reports the
// writer's "cannot be opened" code.
#include "res_dat.h"
#include "res_dat_internal.h"
#include "res_dat_test.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Codes stored when the output cannot be produced.
constexpr int kDatFileError = RES_DAT_ERR_DAT_FILE;
constexpr int kIniFileError = RES_DAT_ERR_INI_FILE;

// Planned failure of an output step, for tests (res_dat_fail_write).
long fail_write_at = 0;
long write_count = 0;

// Counts one output step: a line, the flush, the sync, the close or the
// rename. False when a test has planned this step to fail.
bool StepOk() {
  ++write_count;
  return !(fail_write_at != 0 && write_count == fail_write_at);
}

// Pushes the file's data to the disk, so that the rename cannot expose a
// file whose contents are still only in the cache.
bool SyncToDisk(std::FILE *fp) {
#ifdef _WIN32
  return _commit(_fileno(fp)) == 0;
#else
  return fsync(fileno(fp)) == 0;
#endif
}

// Creates path for writing in binary mode, only if no file of that name
// exists: the check and the creation are one step, so two writers never
// share a scratch file. Null when the name is taken or on failure.
std::FILE *CreateNew(const char *path) {
#ifdef _WIN32
  int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
  if (fd < 0) {
    return nullptr;
  }
#ifdef _WIN32
  std::FILE *fp = _fdopen(fd, "wb");
  if (fp == nullptr) {
    _close(fd);
  }
#else
  std::FILE *fp = fdopen(fd, "wb");
  if (fp == nullptr) {
    close(fd);
  }
#endif
  return fp;
}

// The output under construction. Once a step has failed nothing more is
// written; the writer finds out in FinishOutput.
struct Output {
  std::FILE *fp;
  char *temp_name; // scratch file beside the target
  const char *target;
  bool ok;
};

// Opens a scratch file with a name that is not in use, in the target's
// folder. Stores the error code and returns false on failure.
bool OpenOutput(Output &out, const char *file_name, int open_error) {
  out.fp = nullptr;
  out.temp_name = nullptr;
  out.target = file_name;
  out.ok = false;
  if (file_name == nullptr) {
    res_dat_err_flag = open_error;
    return false;
  }
  const std::size_t len = std::strlen(file_name);
  const std::size_t size = len + 32;
  out.temp_name = static_cast<char *>(res_dat_malloc(size));
  if (out.temp_name == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return false;
  }
  // A different start for each call and process makes a clash unlikely; a
  // name that exists all the same is passed over.
  static unsigned long serial = 0;
  unsigned long seed = static_cast<unsigned long>(std::time(nullptr)) ^
                       static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&serial) >> 4);
  for (int attempt = 0; attempt < 100; ++attempt) {
    ++serial;
    std::snprintf(out.temp_name, size, "%s.~%08lx.tmp", file_name,
                  (seed + serial * 2654435761UL) & 0xffffffffUL);
    out.fp = CreateNew(out.temp_name);
    if (out.fp != nullptr || errno != EEXIST) {
      break;
    }
  }
  if (out.fp == nullptr) {
    res_dat_free(out.temp_name);
    out.temp_name = nullptr;
    res_dat_err_flag = open_error;
    return false;
  }
  out.ok = true;
  return true;
}

void WriteBytes(Output &out, const char *p, std::size_t n) {
  if (out.ok && n != 0 && std::fwrite(p, 1, n, out.fp) != n) {
    out.ok = false;
  }
}

// Writes text with each line feed as CR LF.
void WriteText(Output &out, const char *s) {
  while (out.ok && *s != '\0') {
    const char *nl = std::strchr(s, '\n');
    if (nl == nullptr) {
      WriteBytes(out, s, std::strlen(s));
      return;
    }
    WriteBytes(out, s, static_cast<std::size_t>(nl - s));
    WriteBytes(out, "\r\n", 2);
    s = nl + 1;
  }
}

// Writes one line: the pieces one after the other, then CR LF. A null piece
// stands for an absent value and writes nothing.
void Line(Output &out, std::initializer_list<const char *> pieces) {
  if (!out.ok) {
    return;
  }
  if (!StepOk()) {
    out.ok = false;
    return;
  }
  for (const char *piece : pieces) {
    if (piece != nullptr) {
      WriteText(out, piece);
    }
  }
  WriteBytes(out, "\r\n", 2);
}

// Decimal text of a number, in a buffer of the caller's.
struct Number {
  char text[24];
  explicit Number(long n) { std::snprintf(text, sizeof text, "%ld", n); }
};

// Puts the scratch file in the target's place, replacing an existing file
// on Windows as well as on POSIX systems.
bool Replace(const char *from, const char *to) {
  try {
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from), std::filesystem::path(to), ec);
    return !ec;
  } catch (...) { // no memory for the paths
    return false;
  }
}

// Flushes, syncs and closes the scratch file and puts it in the target's
// place. On any failure the scratch file goes, the target stays as it was
// and the error code is stored.
bool FinishOutput(Output &out, int write_error) {
  bool ok = out.ok;
  ok = ok && StepOk() && std::fflush(out.fp) == 0;
  ok = ok && StepOk() && SyncToDisk(out.fp);
  const bool closed = std::fclose(out.fp) == 0; // closed on every path
  ok = ok && StepOk() && closed;
  ok = ok && StepOk() && Replace(out.temp_name, out.target);
  if (!ok) {
    std::remove(out.temp_name);
    res_dat_err_flag = write_error;
  }
  res_dat_free(out.temp_name);
  out.fp = nullptr;
  out.temp_name = nullptr;
  return ok;
}

const char *const kSemicolons =
    ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;";

// Fixed head of the INI file after its first two lines: the description of
// the timing block keys.
const char *const kIniKeyLines[] = {
    ";       This file contains monitor timings forMarlox Krand drivers.",
    ";",
    ";Timing block format description:",
    ";[Resolution]",
    ";hdr= Horz. Dot Rate (with a mHz suffix)",
    ";hsp= Horz. Sync Pulse in dots",
    ";hbp= Horz. Back Porch",
    ";had= Horz. Active Display in dots",
    ";hfp= Horz. Front Porch",
    ";hco= Horz. Cursor Offset",
    ";hp = Horz. sync Polarity",
    ";vlr= Vert. Line Rate (with a Hz suffix)",
    ";vsp= Vert. Sync Pulse size in lines",
    ";vbp= Vert. Back Porch",
    ";vad= Vert. Active Display in lines",
    ";vfp= Vert. Front Porch",
    ";vco= Vert. Cursor Offset",
    ";vp = Vert. sync Polarity",
};

} // namespace

void res_dat_fail_write(long n) {
  fail_write_at = n;
  write_count = 0;
}

long res_dat_write_count() {
  return write_count;
}

unsigned char WriteResIniFile(const char *file_name) {
  Tag_Monitor_Entry *monitor = GetMarkedMonEntry();
  if (monitor == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MISSING;
    return 0;
  }
  if (monitor->res_list == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return 0;
  }
  Tag_Resolution_Entry *res = monitor->res_list;
  while (res != nullptr && !res->marked) {
    res = res->next;
  }
  // A resolution without its block comes only from a failed read; there is
  // no timing text to write for it.
  if (res == nullptr || res->timing_info == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return 0;
  }

  Output out;
  if (!OpenOutput(out, file_name, kIniFileError)) {
    return 0;
  }
  const Tag_Timing_Info *block = res->timing_info;
  const char *rid = block->res_id_string;

  Line(out, {kSemicolons});
  Line(out, {"; ", file_name});
  for (const char *text : kIniKeyLines) {
    Line(out, {text});
  }
  Line(out, {kSemicolons});
  Line(out, {""});
  Line(out, {"[hardware]"});
  Line(out, {"BusType=", GetBusType()});
  Line(out, {"Speed=33.00mHz"});
  Line(out, {"MemAddr=", GetMemAddr()});
  Line(out, {"MemSize=", GetMemSize()});
  Line(out, {"Monitor=", monitor->monitor_id_string});
  Line(out, {"DefMode=", GetDefaultRes()});
  Line(out, {"OEMString=MARLOX"});
  Line(out, {"Version=1.0"});
  Line(out, {""});
  for (long depth : {4L, 8L, 16L, 24L}) {
    Line(out, {"[", rid, "x", Number(depth).text, "]"});
    Line(out, {"link=", rid});
    Line(out, {""});
  }
  Line(out, {"; Default timing block for ", rid});
  Line(out, {""});
  Line(out, {"[", rid, "]"});
  Line(out, {block->info_block});

  return FinishOutput(out, kIniFileError) ? 1 : 0;
}

unsigned char WriteResDatFile(const char *file_name) {
  // Every reference is rebuilt from its block; a resolution without one
  // (left by a failed read) would give a file that cannot be read back.
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      if (r->timing_info == nullptr) {
        res_dat_err_flag = RES_DAT_ERR_DATA;
        return 0;
      }
    }
  }

  Output out;
  if (!OpenOutput(out, file_name, kDatFileError)) {
    return 0;
  }
  Line(out, {";File:  RADUDIVA.DAT"});
  Line(out, {"; This file contains all the known monitor timings for"});
  Line(out, {"; the Marlox Krand windows driver."});
  if (GetBusType() != nullptr) {
    Line(out, {"BusType = ", GetBusType()});
  }
  if (GetMemAddr() != nullptr) {
    Line(out, {"MemAddr = ", GetMemAddr()});
  }
  if (GetDefaultRes() != nullptr) {
    Line(out, {"DefMode = ", GetDefaultRes()});
  }
  Line(out, {""});

  long monitor_number = 0;
  for (Tag_Monitor_Entry *m = GetMonitorEntryHead(); m != nullptr; m = m->next) {
    Line(out, {"[M", Number(monitor_number++).text, "]"});
    Line(out, {"name=", m->monitor_id_string});
    long line_number = 0;
    for (Tag_Resolution_Entry *r = m->res_list; r != nullptr; r = r->next) {
      const Tag_Timing_Info *t = r->timing_info;
      Line(out, {"timing", Number(line_number++).text, " = T", Number(t->index).text, ":",
                 t->res_id_string, "x", t->refresh_string});
    }
    Line(out, {""});
  }
  Line(out, {""});

  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next) {
    Line(out, {"[T", Number(t->index).text, ":", t->res_id_string, "x", t->refresh_string, "]"});
    Line(out, {t->info_block});
  }

  return FinishOutput(out, kDatFileError) ? 1 : 0;
}
