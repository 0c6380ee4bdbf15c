// The timing data file reader, the board settings it fills, and the two
// list heads (the reader is the only writer of the heads).
#include "res_dat.h"
#include "res_dat_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const std::size_t kLineSize = 256;   // 255 characters and the terminator
const std::size_t kBlockSize = 5120; // one timing body and its terminator

// What the byte source reports besides bytes.
const int kEnd = -1;
const int kFail = -2;

const int kCtrlZ = 0x1A;

} // namespace

static Tag_Monitor_Entry *monitor_list = nullptr;
static Tag_Timing_Info *timing_list = nullptr;

static char io_buffer[kLineSize];

// Settings of the data file; each variable owns its text.
static char *bus_type = nullptr;
static char *mem_addr = nullptr;
static char *default_res = nullptr;
static char *mem_size = nullptr;
#ifdef RES_DAT_MEMCONFIG
static char *mem_config = nullptr;
#endif

struct Tag_Var_Entry {
  const char *id;
  char *data; // the value read, or null: only for the required-settings check
  char **var;
  unsigned char critical;
};

static Tag_Var_Entry var_list[] = {
    {"BusType", nullptr, &bus_type, 0},     {"MemAddr", nullptr, &mem_addr, 0},
    {"DefMode", nullptr, &default_res, 1},  {"MemSize", nullptr, &mem_size, 1},
#ifdef RES_DAT_MEMCONFIG
    {"MemConfig", nullptr, &mem_config, 1},
#endif
    {nullptr, nullptr, nullptr, 0},
};

// The line of the data file that gave each row's current value; 0 when
// the value did not come from a file.
static long setting_line[sizeof var_list / sizeof var_list[0]];

#ifdef RES_DAT_ANY_KIT
static int kit = RES_DAT_KIT_FOLLOW_FILE;

void SetResDatKit(int new_kit) {
  kit = new_kit;
}
#endif

// Whether a row takes part in reading: in the kit tool's build the
// MemConfig row follows the kit chosen at run time.
static bool RowActive(const Tag_Var_Entry *row) {
#ifdef RES_DAT_ANY_KIT
  if (row->var == &mem_config) {
    return kit != RES_DAT_KIT_INTERACTIVE;
  }
#endif
  (void)row;
  return true;
}

static bool RowRequired(const Tag_Var_Entry *row) {
#ifdef RES_DAT_ANY_KIT
  if (row->var == &mem_config) {
    return kit == RES_DAT_KIT_UNATTENDED;
  }
#endif
  return row->critical != 0;
}

Tag_Monitor_Entry *GetMonitorEntryHead() {
  return monitor_list;
}
Tag_Timing_Info *GetTimingInfoHead() {
  return timing_list;
}

// ---- Line reading ----

void DatSourceFile(DatLineSource *src, std::FILE *fp) {
  *src = DatLineSource{};
  src->fp = fp;
  src->mem_error_at = static_cast<std::size_t>(-1);
}

void DatSourceMemory(DatLineSource *src, const char *mem, std::size_t len) {
  *src = DatLineSource{};
  src->mem = mem;
  src->mem_len = len;
  src->mem_error_at = static_cast<std::size_t>(-1);
}

static int RawByte(DatLineSource *src) {
  if (src->fp != nullptr) {
    if (src->chunk_pos == src->chunk_len) {
      src->chunk_len = std::fread(src->chunk, 1, sizeof src->chunk, src->fp);
      src->chunk_pos = 0;
      if (src->chunk_len == 0) {
        return std::ferror(src->fp) ? kFail : kEnd;
      }
    }
    return src->chunk[src->chunk_pos++];
  }
  if (src->mem_pos == src->mem_error_at) {
    return kFail;
  }
  if (src->mem_pos >= src->mem_len) {
    return kEnd;
  }
  return static_cast<unsigned char>(src->mem[src->mem_pos++]);
}

// Next byte, kEnd or kFail. Nothing is read once the end (a Ctrl-Z
// included) or a failure has been met.
static int NextByte(DatLineSource *src) {
  if (src->has_ahead) {
    src->has_ahead = false;
    return src->ahead;
  }
  if (src->eof) {
    return kEnd;
  }
  if (src->error) {
    return kFail;
  }
  int c = RawByte(src);
  return c == kCtrlZ ? kEnd : c;
}

// Bytes at or below CR (a line end, a NUL) and Ctrl-Z stop a run of text.
static bool Ordinary(unsigned char b) {
  return b > '\r' && b != kCtrlZ;
}

// Copies the ordinary bytes from p on, before end, to dst, which has room
// up to end; their count. Eight at a time: a byte below 0x0E, or one
// equal to 0x1A, sets the high bit of its place in the mask, and wrongly
// set bits only ever lie above a rightly set one.
static std::size_t CopyOrdinary(char *dst, const unsigned char *p, const unsigned char *end) {
  const unsigned char *start = p;
  const std::uint64_t ones = 0x0101010101010101ULL;
  const std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::memcpy(dst, &w, 8);
    const std::uint64_t ctrl_z = w ^ (ones * kCtrlZ);
    const std::uint64_t mask =
        ((w - ones * ('\r' + 1)) & ~w & highs) | ((ctrl_z - ones) & ~ctrl_z & highs);
    if (mask != 0) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return static_cast<std::size_t>(p - start) +
             static_cast<std::size_t>(__builtin_ctzll(mask)) / 8;
#else
      break;
#endif
    }
    p += 8;
    dst += 8;
  }
  while (p < end && Ordinary(*p)) {
    *dst++ = static_cast<char>(*p++);
  }
  return static_cast<std::size_t>(p - start);
}

// The common case at once: a whole line of ordinary text and its line
// end, all among the bytes read ahead. False when it is not that case;
// then nothing has been taken.
static inline bool TakeWholeLine(DatLineSource *src, char *buf, std::size_t size,
                                 std::size_t *len) {
  if (src->fp == nullptr || src->has_ahead || src->eof || src->error || size == 0) {
    return false;
  }
  const unsigned char *p = src->chunk + src->chunk_pos;
  const unsigned char *chunk_end = src->chunk + src->chunk_len;
  const unsigned char *end = chunk_end;
  if (static_cast<std::size_t>(end - p) > size - 1) {
    end = p + (size - 1);
  }
  const std::size_t run = CopyOrdinary(buf, p, end);
  const unsigned char *q = p + run;
  if (q == end) {
    return false;
  }
  if (*q == '\n') {
    ++q;
  } else if (*q == '\r' && q + 1 < chunk_end && q[1] == '\n') {
    q += 2; // CR LF is one line end
  } else {
    return false;
  }
  buf[run] = '\n';
  buf[run + 1] = '\0';
  *len = run + 1;
  src->chunk_pos = static_cast<std::size_t>(q - src->chunk);
  ++src->lines_ended;
  src->nul = false;
  return true;
}

DatReadResult DatReadLine(DatLineSource *src, char *buf, std::size_t size, std::size_t *len) {
  src->piece_line = src->lines_ended + 1;
  if (TakeWholeLine(src, buf, size, len)) {
    return DAT_READ_LINE;
  }
  DatReadResult result = DAT_READ_LINE;
  std::size_t n = 0;
  bool nul = false;
  bool line_end = false;
  while (n + 1 < size && !line_end) {
    if (src->fp != nullptr && !src->has_ahead && !src->eof && !src->error &&
        src->chunk_pos < src->chunk_len) {
      // Text straight from the bytes read ahead, as far as they go; a
      // Ctrl-Z, and a CR at their end, take the way below.
      const unsigned char *p = src->chunk + src->chunk_pos;
      const unsigned char *end = src->chunk + src->chunk_len;
      if (static_cast<std::size_t>(end - p) > size - 1 - n) {
        end = p + (size - 1 - n);
      }
      while (p < end) {
        const std::size_t run = CopyOrdinary(buf + n, p, end);
        n += run;
        p += run;
        if (p == end) {
          break;
        }
        unsigned char b = *p;
        if (b == kCtrlZ) {
          break;
        }
        if (b == '\r') {
          if (p + 1 == src->chunk + src->chunk_len) {
            break; // what follows is not read yet
          }
          if (p[1] == '\n') {
            ++p; // CR LF is one line end
            b = '\n';
          }
        }
        nul = nul || b == '\0';
        buf[n++] = static_cast<char>(b);
        ++p;
        if (b == '\n') {
          ++src->lines_ended;
          line_end = true;
          break;
        }
      }
      const bool stopped_early = p < src->chunk + src->chunk_len && !line_end && n + 1 < size;
      src->chunk_pos = static_cast<std::size_t>(p - src->chunk);
      if (line_end || !stopped_early) {
        continue; // the line is done, the buffer full, or more bytes are needed
      }
    }
    int c = NextByte(src);
    if (c == kFail) {
      src->error = true;
      result = DAT_READ_ERROR;
      break;
    }
    if (c == kEnd) {
      src->eof = true;
      result = DAT_READ_EOF;
      break;
    }
    if (c == '\r') {
      // CR LF is one line end; a CR elsewhere is text.
      int after = NextByte(src);
      if (after == '\n') {
        c = '\n';
      } else {
        src->ahead = after;
        src->has_ahead = true;
      }
    }
    nul = nul || c == '\0';
    buf[n++] = static_cast<char>(c);
    if (c == '\n') {
      ++src->lines_ended;
      break;
    }
  }
  if (size > 0) {
    buf[n] = '\0';
  }
  *len = n;
  src->nul = nul;
  return result;
}

// Records why reading stopped: the code, the physical line and a text.
static void ReadFail(int code, long line, const char *what) {
  res_dat_err_flag = code;
  res_dat_err_line = line;
  res_dat_err_what = what;
}

// A line into io_buffer. A NUL byte in it fails the read: a timing data
// file is text, and cutting the line at the NUL would also drop its line
// end and glue the next line onto it. A failed read has been recorded.
static DatReadResult ReadIoLine(DatLineSource *src, std::size_t *len) {
  src->piece_line = src->lines_ended + 1;
  if (TakeWholeLine(src, io_buffer, sizeof io_buffer, len)) {
    return DAT_READ_LINE; // inlined here: most lines end this way
  }
  DatReadResult rr = DatReadLine(src, io_buffer, sizeof io_buffer, len);
  if (rr == DAT_READ_ERROR) {
    ReadFail(RES_DAT_ERR_DAT_FILE, src->piece_line, "the file cannot be read");
  } else if (src->nul) {
    ReadFail(RES_DAT_ERR_DATA, src->piece_line, "NUL byte in line");
    rr = DAT_READ_ERROR;
  }
  return rr;
}

// ---- Reading the sections ----

// The value of a line of len characters: after the first "=" and the
// blanks behind it, either up to a closing quote or up to ";" or the line
// end. Cut out in place. Null when the line has no "=" or nothing but
// blanks after it. The line holds no NUL byte (ReadIoLine). Plain loops:
// the lines are short, and the library's searches cost more to set up.
static char *GetData(char *file_line, std::size_t len) {
  char *const line_end = file_line + len;
  char *p = file_line;
  while (p < line_end && *p != '=') {
    ++p;
  }
  if (p == line_end) {
    return nullptr;
  }
  ++p;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  if (*p == '\0') {
    return nullptr;
  }
  if (*p == '"') {
    ++p;
    for (char *close = p; close < line_end; ++close) {
      if (*close == '"') {
        *close = '\0';
        break;
      }
    }
    return p;
  }
  char *end = p;
  while (end < line_end && *end != ';' && *end != '\n') {
    ++end;
  }
  *end = '\0';
  return p;
}

// ---- Appending while reading ----
//
// The reader appends at the tails of the lists and checks for repeats in
// tables of the identifiers, so that reading a file costs time in
// proportion to its size. The records, their order and every result and
// code are those of the append operations of module add; the tables live
// for one ReadDatFile call and are released on every way out of it.

static Tag_Monitor_Entry *monitor_tail = nullptr; // last monitor, while reading
static Tag_Timing_Info *timing_tail = nullptr;    // last timing block, while reading
static ResDatIndex monitor_index;                 // monitors by name
static ResDatIndex resolution_index;              // the current monitor's resolutions
static ResDatIndex timing_index;                  // timing blocks by identifier
static bool indexes_active = false;

static void EndIndexes() {
  IndexFree(&monitor_index);
  IndexFree(&resolution_index);
  IndexFree(&timing_index);
  indexes_active = false;
  monitor_tail = nullptr;
  timing_tail = nullptr;
}

// Tables and tails for what the lists already hold: ReadDatFile appends
// to them. Resolutions of those monitors need no entries, since the file
// can only add resolutions to monitors it adds itself.
static unsigned char BeginIndexes() {
  IndexInit(&monitor_index);
  IndexInit(&resolution_index);
  IndexInit(&timing_index);
  indexes_active = true;
  for (Tag_Monitor_Entry *m = monitor_list; m != nullptr; m = m->next) {
    if (!IndexReserve(&monitor_index, 1)) {
      res_dat_err_flag = RES_DAT_ERR_MEMORY;
      return 0;
    }
    const std::size_t hash = IndexHash(m->monitor_id_string);
    if (IndexFind(&monitor_index, m->monitor_id_string, hash) == nullptr) {
      IndexInsert(&monitor_index, m, m->monitor_id_string, hash);
    }
    monitor_tail = m;
  }
  for (Tag_Timing_Info *t = timing_list; t != nullptr; t = t->next) {
    if (!IndexReserve(&timing_index, 1)) {
      res_dat_err_flag = RES_DAT_ERR_MEMORY;
      return 0;
    }
    // Identifiers rewritten by an earlier read may repeat: the first counts.
    const std::size_t hash = IndexHash(t->res_id_string);
    if (IndexFind(&timing_index, t->res_id_string, hash) == nullptr) {
      IndexInsert(&timing_index, t, t->res_id_string, hash);
    }
    timing_tail = t;
  }
  return 1;
}

Tag_Timing_Info *FindLinkTarget(const char *res_id_string, std::size_t hash) {
  if (indexes_active) {
    return static_cast<Tag_Timing_Info *>(IndexFind(&timing_index, res_id_string, hash));
  }
  return FindTimingInfo(res_id_string, GetTimingInfoHead());
}

void PrefetchLinkTarget(std::size_t hash) {
  if (indexes_active) {
    IndexPrefetch(&timing_index, hash);
  }
}

// As AddMonitorEntry on monitor_list: null with code 2 for a name that the
// list has, code 1 when memory runs out.
static Tag_Monitor_Entry *AppendMonitor(const char *name) {
  const std::size_t hash = IndexHash(name);
  if (IndexFind(&monitor_index, name, hash) != nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return nullptr;
  }
  if (!IndexReserve(&monitor_index, 1)) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  Tag_Monitor_Entry *m = NewMonitorEntry(name);
  if (m == nullptr) {
    return nullptr;
  }
  if (monitor_tail == nullptr) {
    monitor_list = m;
  } else {
    monitor_tail->next = m;
  }
  monitor_tail = m;
  IndexInsert(&monitor_index, m, m->monitor_id_string, hash);
  return m;
}

// As AddResolutionEntry for monitor m, whose last resolution is *tail.
static Tag_Resolution_Entry *AppendResolution(Tag_Monitor_Entry *m, Tag_Resolution_Entry **tail,
                                              const char *ref) {
  const std::size_t hash = IndexHash(ref);
  if (IndexFind(&resolution_index, ref, hash) != nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return nullptr;
  }
  if (!IndexReserve(&resolution_index, 1)) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  Tag_Resolution_Entry *r = NewResolutionEntry(ref);
  if (r == nullptr) {
    return nullptr;
  }
  if (*tail == nullptr) {
    m->res_list = r;
  } else {
    (*tail)->next = r;
  }
  *tail = r;
  IndexInsert(&resolution_index, r, r->res_id_string, hash);
  return r;
}

// As AddTimingInfo on timing_list.
static Tag_Timing_Info *AppendTiming(const char *id, const char *body, short block_size) {
  const std::size_t hash = IndexHash(id);
  if (IndexFind(&timing_index, id, hash) != nullptr) {
    res_dat_err_flag = RES_DAT_ERR_DATA;
    return nullptr;
  }
  if (!IndexReserve(&timing_index, 1)) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return nullptr;
  }
  Tag_Timing_Info *t = NewTimingInfo(id, body, block_size);
  if (t == nullptr) {
    return nullptr;
  }
  if (timing_tail == nullptr) {
    timing_list = t;
  } else {
    timing_tail->next = t;
    t->index = timing_tail->index + 1;
  }
  timing_tail = t;
  IndexInsert(&timing_index, t, t->res_id_string, hash);
  return t;
}

// A monitor section after its header (at header_line): the name line, then
// one block reference per line up to an empty line or the end of the file.
static unsigned char GetMonitorInfoBlock(DatLineSource *fp, long header_line) {
  std::size_t len = 0;
  DatReadResult rr = ReadIoLine(fp, &len);
  if (rr == DAT_READ_ERROR) {
    return 0;
  }
  if (len == 0) {
    ReadFail(RES_DAT_ERR_DATA, header_line, "monitor section without a name line");
    return 0;
  }
  const long name_line = fp->piece_line;
  const char *value = GetData(io_buffer, len);
  if (value == nullptr) {
    ReadFail(RES_DAT_ERR_DATA, name_line, "monitor name line without a value");
    return 0;
  }
  Tag_Monitor_Entry *monitor = AppendMonitor(value);
  if (monitor == nullptr) {
    if (res_dat_err_flag == RES_DAT_ERR_DATA) {
      ReadFail(RES_DAT_ERR_DATA, name_line, "monitor name given twice");
    }
    return 0;
  }
  monitor->line = header_line;
  IndexRestart(&resolution_index, monitor);
  Tag_Resolution_Entry *tail = nullptr;
  for (;;) {
    rr = ReadIoLine(fp, &len);
    if (rr == DAT_READ_ERROR) {
      return 0;
    }
    if (rr == DAT_READ_EOF || io_buffer[0] == '\n') {
      break;
    }
    const long res_line = fp->piece_line;
    // Linking and rewriting rely on the ":" and the "x" of a reference.
    value = GetData(io_buffer, len);
    if (value == nullptr) {
      ReadFail(RES_DAT_ERR_DATA, res_line, "resolution line without a value");
      return 0;
    }
    if (!res_dat_id_well_formed(value)) {
      ReadFail(RES_DAT_ERR_DATA, res_line,
               "block reference without \":\" and a lowercase \"x\" after it");
      return 0;
    }
    Tag_Resolution_Entry *r = AppendResolution(monitor, &tail, value);
    if (r == nullptr) {
      if (res_dat_err_flag == RES_DAT_ERR_DATA) {
        ReadFail(RES_DAT_ERR_DATA, res_line, "resolution given twice in one monitor section");
      }
      return 0;
    }
    r->line = res_line;
  }
  return 1;
}

// A timing section: the block reference from the header line block_id (at
// header_line), then the body lines, joined in temp_info_buffer, up to an
// empty line or the end of the file.
static unsigned char GetTimingInfoBlock(char *block_id, char *temp_info_buffer, DatLineSource *fp,
                                        long header_line) {
  char *ref = block_id + 1;
  ref[std::strcspn(ref, "] \t\n")] = '\0';
  if (!res_dat_id_well_formed(ref)) { // as for the references of a monitor
    ReadFail(RES_DAT_ERR_DATA, header_line,
             "block reference without \":\" and a lowercase \"x\" after it");
    return 0;
  }
  char id[kLineSize]; // the body lines go through io_buffer
  std::memcpy(id, ref, std::strlen(ref) + 1);
  std::size_t body_len = 0;
  temp_info_buffer[0] = '\0';
  for (;;) {
    std::size_t len = 0;
    if (kBlockSize - body_len >= kLineSize) {
      // Room for any line: a whole one goes straight to its place.
      fp->piece_line = fp->lines_ended + 1;
      char *at = temp_info_buffer + body_len;
      if (TakeWholeLine(fp, at, kLineSize, &len)) {
        if (at[0] == '\n') {
          at[0] = '\0'; // the empty line ends the block
          break;
        }
        body_len += len;
        continue;
      }
      *at = '\0'; // the block so far stays terminated
    }
    DatReadResult rr = ReadIoLine(fp, &len);
    if (rr == DAT_READ_ERROR) {
      return 0;
    }
    if (rr == DAT_READ_EOF || io_buffer[0] == '\n') {
      break;
    }
    if (body_len + len + 1 > kBlockSize) { // it would not fit the block buffer
      ReadFail(RES_DAT_ERR_DATA, fp->piece_line, "timing block larger than 5119 bytes");
      return 0;
    }
    std::memcpy(temp_info_buffer + body_len, io_buffer, len + 1);
    body_len += len;
  }
  Tag_Timing_Info *t = AppendTiming(id, temp_info_buffer, static_cast<short>(body_len + 1));
  if (t == nullptr) {
    if (res_dat_err_flag == RES_DAT_ERR_DATA) {
      ReadFail(RES_DAT_ERR_DATA, header_line, "timing block reference given twice");
    }
    return 0;
  }
  t->line = header_line;
  return 1;
}

// Stores text as the setting's value; the variable owns it.
static void StoreSetting(Tag_Var_Entry *row, char *text) {
  res_dat_free(*row->var);
  *row->var = text;
  row->data = text;
}

// A top-level line that is not a comment or header: sets the first setting
// whose name begins the line; other lines are ignored.
static unsigned char ReadSettingLine(char *line, std::size_t len, long line_no) {
  for (Tag_Var_Entry *row = var_list; row->id != nullptr; ++row) {
    if (!RowActive(row) || !res_dat_id_prefix(line, row->id)) {
      continue;
    }
    const char *value = GetData(line, len);
    if (value == nullptr) {
      ReadFail(RES_DAT_ERR_DATA, line_no, "setting without a value");
      return 0;
    }
    std::size_t n = std::strlen(value);
    auto *text = static_cast<char *>(res_dat_malloc(n + 1));
    if (text == nullptr) {
      res_dat_err_flag = RES_DAT_ERR_MEMORY;
      return 0;
    }
    std::memcpy(text, value, n + 1);
    StoreSetting(row, text);
    setting_line[row - var_list] = line_no;
    return 1;
  }
  return 1;
}

static unsigned char ReadTopLevel(DatLineSource *fp, char *block_buffer) {
  while (!fp->eof) {
    std::size_t len = 0;
    DatReadResult rr = ReadIoLine(fp, &len);
    if (rr == DAT_READ_ERROR) {
      return 0;
    }
    if (len == 0) {
      break;
    }
    const long line_no = fp->piece_line;
    if (io_buffer[0] == ';') {
      continue;
    }
    if (io_buffer[0] == '[') {
      unsigned char ok;
      if (io_buffer[1] == 'M') {
        ok = GetMonitorInfoBlock(fp, line_no);
      } else if (io_buffer[1] == 'T') {
        ok = GetTimingInfoBlock(io_buffer, block_buffer, fp, line_no);
      } else {
        ReadFail(RES_DAT_ERR_DATA, line_no, "section header other than [M... or [T...");
        ok = 0;
      }
      if (ok == 0) {
        return 0;
      }
      continue;
    }
    if (ReadSettingLine(io_buffer, len, line_no) == 0) {
      return 0;
    }
  }
  return 1;
}

// What a missing required setting is called in a message.
static const char *MissingSettingText(const char *id) {
  if (res_dat_id_equal(id, "DefMode")) {
    return "required setting DefMode missing";
  }
  if (res_dat_id_equal(id, "MemSize")) {
    return "required setting MemSize missing";
  }
  return "required setting MemConfig missing";
}

static unsigned char ReadDatFileLists(const char *f_name) {
  auto *block_buffer = static_cast<char *>(res_dat_malloc(kBlockSize));
  if (block_buffer == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return 0;
  }
  std::FILE *fp = std::fopen(f_name, "rb");
  if (fp == nullptr) {
    res_dat_free(block_buffer);
    ReadFail(RES_DAT_ERR_DAT_FILE, 0, "the file cannot be opened");
    return 0;
  }
  DatLineSource src;
  DatSourceFile(&src, fp);
  unsigned char ok = BeginIndexes();
  if (ok != 0) {
    ok = ReadTopLevel(&src, block_buffer);
  }
  std::fclose(fp);
  res_dat_free(block_buffer);
  if (ok == 0) {
    return 0;
  }
  for (const Tag_Var_Entry *row = var_list; row->id != nullptr; ++row) {
    if (RowRequired(row) && row->data == nullptr) {
      ReadFail(RES_DAT_ERR_DATA, 0, MissingSettingText(row->id));
      return 0;
    }
  }
  if (LinkResEntryToTimingInfo() == 0) {
    return 0;
  }
  if (ReformatTimingInfoResIDStrings() == 0) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return 0;
  }
  return 1;
}

// Reads the data file into the lists and settings, checks the required
// settings, links the resolutions to their blocks and rewrites the
// identifiers. On failure what was read so far stays.
unsigned char ReadDatFile(const char *f_name) {
  res_dat_err_line = 0;
  res_dat_err_what = nullptr;
  unsigned char ok = ReadDatFileLists(f_name);
  EndIndexes();
  if (ok == 0 && res_dat_err_what == nullptr) {
    // Running out of memory is left without a text where it happens.
    res_dat_err_line = 0;
    res_dat_err_what =
        res_dat_err_flag == RES_DAT_ERR_MEMORY ? "out of memory" : "inconsistent data";
  }
  return ok;
}

// ---- Settings ----

const char *GetBusType() {
  return bus_type;
}
const char *GetMemAddr() {
  return mem_addr;
}
const char *GetDefaultRes() {
  return default_res;
}
const char *GetMemSize() {
  return mem_size;
}
#ifdef RES_DAT_MEMCONFIG
const char *GetMemConfig() {
  return mem_config;
}
#endif

// Replaces a setting's text by a copy of value; when the copy cannot be
// made the setting is absent. The copy is made before the old text goes,
// so a value that is the current text itself survives. A row whose data
// was the old text follows the variable, so it never points at released
// text.
static unsigned char SetSetting(char **var, const char *value) {
  char *copy = res_dat_strdup(value);
  char *old = *var;
  *var = copy;
  for (Tag_Var_Entry *row = var_list; row->id != nullptr; ++row) {
    if (row->var == var) {
      setting_line[row - var_list] = 0; // the value no longer comes from the file
      if (row->data == old && old != nullptr) {
        row->data = copy;
      }
    }
  }
  res_dat_free(old);
  if (copy == nullptr) {
    res_dat_err_flag = RES_DAT_ERR_MEMORY;
    return 0;
  }
  return 1;
}

unsigned char SetBusType(const char *new_bus_type) {
  return SetSetting(&bus_type, new_bus_type);
}
unsigned char SetMemAddr(const char *new_mem_addr) {
  return SetSetting(&mem_addr, new_mem_addr);
}
unsigned char SetDefaultRes(const char *new_default_res) {
  return SetSetting(&default_res, new_default_res);
}
unsigned char SetMemSize(const char *new_mem_size) {
  return SetSetting(&mem_size, new_mem_size);
}

long GetSettingLine(const char *setting_id) {
  for (const Tag_Var_Entry *row = var_list; row->id != nullptr; ++row) {
    if (RowActive(row) && res_dat_id_equal(row->id, setting_id)) {
      return setting_line[row - var_list];
    }
  }
  return 0;
}

void ResetReaderState() {
  for (Tag_Var_Entry *row = var_list; row->id != nullptr; ++row) {
    res_dat_free(*row->var);
    *row->var = nullptr;
    row->data = nullptr;
    setting_line[row - var_list] = 0;
  }
  monitor_list = nullptr;
  timing_list = nullptr;
}
