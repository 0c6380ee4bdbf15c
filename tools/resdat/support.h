// Pieces shared by the commands of resdat: the line map of a data file,
// file access, the timing record of a block, and writing a database.
#ifndef RESDAT_SUPPORT_H
#define RESDAT_SUPPORT_H

#include "kit.h"

#include <cstddef>
#include <string>
#include <vector>

// ---- Messages and exit codes ----

enum ExitCode { kExitOk = 0, kExitFail = 1, kExitUsage = 2 };

// "resdat: WHERE: message" on standard error.
void Complain(const std::string &where, const std::string &message);

// ---- Text ----

bool SameId(const std::string &a, const std::string &b); // case of A to Z ignored
std::string Quoted(const std::string &s);                // "s", for messages

// ---- Files ----

// The whole file, or false with the reason in why.
bool ReadBytes(const std::string &path, std::string *bytes, std::string *why);
// Replaces path by bytes atomically: a scratch file in the same folder,
// flushed to disk and renamed over path; an existing file's permission bits
// are kept. False with the reason in why; path is then untouched.
bool WriteAtomically(const std::string &path, const std::string &bytes, std::string *why);
// A name for a scratch file in the system's temporary folder.
std::string TempPath(const char *tag);

// ---- Where things stand in a data file ----

// The line numbers of a data file's parts, found by reading it with the
// reader's rules (255-character pieces, CR LF, Ctrl-Z, sections up to an
// empty line). Lines count from 1; pieces of one long line share its number.
struct MapSetting {
  std::string name; // the settings-table name that the line matches
  long line;
};
struct MapMonitor {
  long header;
  long name_line;
  std::vector<long> res_lines;
};
struct MapBlock {
  long header;
  std::string ref;                  // the block reference as written
  std::string body;                 // as the reader joins it
  std::vector<std::size_t> offsets; // where each body piece starts in body
  std::vector<long> lines;          // and its line
};
struct DatMap {
  std::vector<MapSetting> settings;
  std::vector<MapMonitor> monitors;
  std::vector<MapBlock> blocks;
};

DatMap MapDatFile(const std::string &bytes);
// The line of a body offset.
long LineAt(const MapBlock &block, std::size_t offset);
// The last line that sets the named setting, or 0.
long SettingLine(const DatMap &map, const char *name);
// A file with a MemConfig setting line belongs to the unattended kit.
bool HasMemConfig(const DatMap &map);

// ---- The timing record of a block ----

struct Record {
  int count = 0; // values found; 14 is a full record
  long v[14] = {};
  std::size_t at[14] = {}; // where each value's "=" stands in the text
};
Record BlockRecord(const std::string &text, bool unattended);

// ---- Choosing the kit and reading ----

// The reader's refusal in words, with the text of the line where it
// stopped; *line receives that line (for a failure without one, such as a
// missing setting, the file's last line).
std::string ReadFailureText(const KitReadError &err, const std::string &bytes, long *line);

// The kit for a file: --kit when given, else the file's own (MemConfig).
const KitOps &KitFor(const std::string &kit_option, const DatMap &map);
// The kit by name; null for an unknown name.
const KitOps *KitNamed(const std::string &name);

// Reads a file for a command: bytes, map, kit and database. Complains and
// returns the exit code on failure (0 on success).
struct Loaded {
  std::string bytes;
  DatMap map;
  const KitOps *kit = nullptr;
  KitDb db;
};
int LoadFile(const std::string &path, const std::string &kit_option, Loaded *out);

// ---- Writing a database ----

// The canonical form of what the library holds: WriteResDatFile's text with
// the MemSize line (and MemConfig for the unattended kit) added after the
// other settings. False with the reason in why.
bool CanonicalText(const KitOps &kit, const KitDb &db, std::string *text, std::string *why);
// A data file holding db, in the reader's grammar (labels T0, T1, ...).
std::string ComposeText(const KitDb &db);
// Writes text to path atomically after checking that it reads back, with
// kit, to the database want. False with the reason in why.
bool WriteChecked(const KitOps &kit, const std::string &path, const std::string &text,
                  const KitDb &want, std::string *why);
// Whether two databases hold the same monitors, modes, blocks and settings.
bool SameDb(const KitDb &a, const KitDb &b);

#endif
