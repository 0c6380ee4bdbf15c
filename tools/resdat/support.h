// Pieces shared by the commands of resdat: a file as the library reads it,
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

// A kit's data file is never larger (a whole kit fits on a 1.44 MB floppy);
// a larger file is refused before it is read.
inline constexpr unsigned long kMaxKitFileMiB = 16;

// The whole file, or false with the reason in why.
bool ReadBytes(const std::string &path, std::string *bytes, std::string *why);
// Replaces path by bytes atomically, as the registry stores replace theirs
// (replace_file): a scratch file in the same folder, flushed to disk and
// renamed over path; a symbolic link is written through to its target,
// which keeps its mode and owner; a file or folder without write
// permission is refused. Scratch files beside path that a killed run left
// (and that no run can still be writing) are removed first. False with the
// reason in why; path is then untouched. A folder that cannot be synced
// after the rename is said on standard error, and the file counts as
// written.
bool WriteAtomically(const std::string &path, const std::string &bytes, std::string *why);
// A name for a scratch file in a folder of this run's own in the system's
// temporary folder (made once, only this user may enter it, removed at
// exit); "" when that folder cannot be made.
std::string TempPath(const char *tag);
// Makes a new scratch file (one that must not exist yet) holding bytes.
bool WriteScratch(const std::string &path, const std::string &bytes, std::string *why);
// For tests: runs once an edit's new file is written, just before the check
// that the file it was made from is still the one read (the moment another
// writer would race it).
extern void (*g_before_edit_check)(const std::string &read_path);

// ---- The timing record of a block ----

struct Record {
  int count = 0; // values found; 14 is a full record
  long v[14] = {};
  std::size_t at[14] = {}; // where each value's "=" stands in the text
};
Record BlockRecord(const std::string &text, bool unattended);

// The installers store the dot clock in steps of 10 kHz. When a block's
// hdr says more (an interactive kit's 25.175 MHz) or other than they store
// (1.15 MHz, read as 1.14), a note in words: "the dot clock 25.175 MHz is
// stored as 25.17 MHz (in steps of 10 kHz)"; "" when it says what they
// store. written is the clock in MHz as the file or EDID gives it, stored
// in 10 kHz units.
std::string ClockNote(const std::string &written, unsigned long stored);
std::string ClockNote(const KitBlock &block, const Record &rec, bool unattended);

// ---- Choosing the kit and reading ----

// The reader's refusal in words, with the text of the line where it
// stopped; *line receives that line (for a failure without one, such as a
// missing setting, the file's last line).
std::string ReadFailureText(const KitReadError &err, const std::string &bytes, long *line);

// The kit by name; null for an unknown name.
const KitOps *KitNamed(const std::string &name);

// A file as a command reads it: its bytes, the kit it was read by (--kit
// when given, else the file's own) and the library's database, whose
// records carry the lines they were read from.
struct Loaded {
  std::string bytes;
  const KitOps *kit = nullptr;
  KitDb db;
  std::vector<std::size_t> starts; // where line n (from 1) begins: starts[n - 1]
};
// Only a regular file of at most kMaxKitFileMiB is read; anything else is
// refused at once, without waiting on it or reading it. The library reads
// a copy of the bytes read, never the name again.
// kExitOk when read; kExitUsage when the file cannot be opened or is
// refused (said on standard error); kExitFail when the reader refused it
// (*err says why).
int ReadLoaded(const std::string &path, const std::string &kit_option, Loaded *out,
               KitReadError *err);
// ReadLoaded with the refusal said on standard error, for a command that
// may write what it read: the file stays locked (an exclusive flock on the
// file itself, as the hive store takes) until WriteChecked has replaced
// its target or the program ends, so that two edits of one file run one
// after the other.
int LoadFile(const std::string &path, const std::string &kit_option, Loaded *out);

// Line n of the file as written, without its line end; "" past the end.
std::string LineText(const Loaded &f, long n);
// Where line n begins and where its line end (or the file) ends it.
std::size_t LineBegin(const Loaded &f, long n);
std::size_t LineEnd(const Loaded &f, long n);
// The block reference of a timing block as its section header writes it.
std::string BlockRef(const Loaded &f, const KitBlock &block);
// The line of the file that holds offset of a block's text: the reader
// keeps a section's body lines whole and in order below the header.
long BodyLine(const KitBlock &block, std::size_t offset);
// The last line of a monitor or timing section (its empty line excluded).
long LastLine(const Loaded &f, const KitMonitor &monitor);
long LastLine(const KitBlock &block);

// ---- Writing a database ----

// The canonical form of what the library holds: WriteResDatFile's text with
// the MemSize line (and MemConfig for the unattended kit) added after the
// other settings. False with the reason in why.
bool CanonicalText(const KitOps &kit, const KitDb &db, std::string *text, std::string *why);
// A value as a setting, name or reference line holds it: quoted when it
// would otherwise not read back (a ";", blanks in front, a quote in front).
std::string ValueText(const std::string &v);
// Writes text to path atomically after checking that it reads back, with
// kit, to the database want; just before the rename, checks that the file
// LoadFile read (if any) is still that file with those bytes (another
// program may have changed it), else refuses and leaves both files as they
// are. False with the reason in why.
bool WriteChecked(const KitOps &kit, const std::string &path, const std::string &text,
                  const KitDb &want, std::string *why);
// Whether two databases hold the same monitors, modes, blocks and settings.
bool SameDb(const KitDb &a, const KitDb &b);

#endif
