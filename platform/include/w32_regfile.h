// The registry file of our Win32 layer as an in-memory model: parse the
// bytes of a REGEDIT4 text file into keys and values, and write the model
// back. Pure: no file access, no locking (that is registry.cpp's job), so
// tests and fuzzers can use it directly.
#ifndef W32_REGFILE_H
#define W32_REGFILE_H

#include "w32_layer.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Limits of the file and its parts. Anything larger is refused with a
// message, never cut short.
const size_t W32_REGFILE_MAX_FILE = 256u << 20; // bytes of the whole file
const size_t W32_REGFILE_MAX_LINE = 64u << 20;  // bytes of one line
const size_t W32_REGFILE_MAX_DATA = 16u << 20;  // bytes of one value's data
const size_t W32_REGFILE_MAX_NAME = 16383;      // characters of a value name

// Lookup table of names held in a list (key paths, value names), compared
// as the registry compares them. It keeps positions, not strings, and is
// kept up to date by the functions of this header; it rebuilds itself when
// the list was changed behind its back.
struct W32RegNameIndex {
  struct Slot {
    uint64_t hash;
    uint32_t item;   // position in the list + 1; 0 is a free slot
    uint32_t length; // of the name, or of the prefix of a key path
  };
  std::vector<Slot> slots;
  size_t used = 0;
  size_t covered = 0; // list items indexed
  bool stale = false;
};

// One value: name as first written (empty for the default value "@"),
// type and the exact bytes.
struct W32RegValue {
  std::string name;
  DWORD type;
  std::vector<BYTE> data;
};

// One key section: full path with the root name
// ("HKEY_LOCAL_MACHINE\\SYSTEM\\..."), spelled as first written, and its
// values in file order.
struct W32RegKey {
  W32RegKey() = default;
  explicit W32RegKey(std::string key_path, std::vector<W32RegValue> key_values = {})
      : path(std::move(key_path)), values(std::move(key_values)) {}
  std::string path;
  std::vector<W32RegValue> values;
  mutable W32RegNameIndex value_index; // used for keys with many values
};

// A whole file. header is the first line as read, without its line end
// ("REGEDIT4" for a new file); it is written back unchanged.
struct W32RegFile {
  W32RegFile() = default;
  explicit W32RegFile(std::string first_line, std::vector<W32RegKey> file_keys = {})
      : header(std::move(first_line)), keys(std::move(file_keys)) {}
  std::string header;
  std::vector<W32RegKey> keys;
  mutable W32RegNameIndex key_index;     // sections by path
  mutable W32RegNameIndex implied_index; // every path with a section below it
};

// The registry file as the store keeps it: the file's own bytes, checked
// once, and an index of their sections. A section becomes a W32RegKey only
// when it is read or changed, or when its text is not in the canonical form
// (or repeats); writing copies the bytes of every other section as they
// stand. It reads, changes and writes exactly as a W32RegFile parsed from
// the same bytes, in a fraction of the time and memory.
struct W32RegText {
  struct Section {
    uint32_t begin = 0, end = 0; // its bytes: its "[" line up to the next one
    uint32_t path_at = 0, path_length = 0;
    uint32_t key = 0;       // index in keys + 1 once parsed; 0: only bytes
    uint32_t more = 0;      // index in repeats + 1 of its first repeat
    uint32_t last_more = 0; // and of its last
    bool canonical = false; // the bytes are what writing its key gives
  };
  // A later section of the same path, merged into the first.
  struct Repeat {
    uint32_t begin, end;
    uint32_t more; // index of the next repeat + 1; 0 at the last
  };
  std::string bytes;
  std::string header;
  std::vector<Section> sections; // by id: the file's, then keys added
  std::vector<uint32_t> order;   // ids written, in order (repeats are not)
  std::vector<std::unique_ptr<W32RegKey>> keys;
  std::vector<Repeat> repeats;
  mutable W32RegNameIndex key_index;     // sections by path
  mutable W32RegNameIndex implied_index; // every path with a section below it
};

struct W32RegParseError {
  size_t line; // 1-based line of the fault, 0 for the file as a whole
  std::string message;
};

// The two headers the parser accepts (an optional UTF-8 byte order mark
// may precede either).
extern const char W32_REGEDIT4_HEADER[];
extern const char W32_REGEDIT5_HEADER[];

// Parses a registry file in time linear in its size. A zero-byte input is an empty registry with
// the REGEDIT4 header. On failure returns false, fills *error when given and leaves *out in an
// unspecified state. Sections or values that repeat (without regard to case) merge into the first;
// a later value's type and data win, the first spelling stays.
bool w32_regfile_parse(const char *bytes, size_t size, W32RegFile *out,
                       W32RegParseError *error = nullptr);

// Writes the model in the canonical form: header, blank line, then each
// key as "[path]", its values, and a blank line; CR LF line ends. Parsing
// a canonical file and serializing it gives the same bytes.
std::string w32_regfile_serialize(const W32RegFile &file);

// Whether a key name or value name can be written to the file at all
// (no CR or LF; key path components non-empty and without '\\').
bool w32_regfile_name_ok(const std::string &value_name);
bool w32_regfile_path_ok(const std::string &key_path);

// Equality of two Windows-1252 names as the registry compares them (each
// character upcased through the Unicode table).
bool w32_regfile_same_name(std::string_view a, std::string_view b);

// Lookups; null when absent. Paths include the root name.
W32RegKey *w32_regfile_find_key(W32RegFile &file, const std::string &path);
W32RegValue *w32_regfile_find_value(W32RegKey &key, const std::string &name);

// A key exists when it has a section of its own or a section below it
// (the file may leave out empty parent sections).
bool w32_regfile_key_exists(const W32RegFile &file, const std::string &path);

// Returns the key's section, creating it (and the sections of missing
// parents below the root) after the last section of its parent's subtree.
// *created tells whether the key existed before (as section or parent).
W32RegKey &w32_regfile_add_key(W32RegFile &file, const std::string &path, bool *created);

// Appends a section for a path that has none yet, after every other one,
// without parent sections (as the parser does). *created as above, when
// given.
W32RegKey &w32_regfile_add_section(W32RegFile &file, std::string path, bool *created);

// Sets a value: an existing one (any case) keeps its spelling and its
// place; a new one goes at the end of the key.
void w32_regfile_set_value(W32RegKey &key, const std::string &name, DWORD type, const BYTE *data,
                           size_t size);

// Removes a value; false when the key has no such value.
bool w32_regfile_delete_value(W32RegKey &key, const std::string &name);

// The same for the store's view of a file. Parsing takes the bytes over;
// errors are those of the plain parse. Lookups and changes of a section
// parse it; writing hands the file to put piece by piece, in order, and
// stops at the first piece put refuses.
bool w32_regfile_parse(std::string bytes, W32RegText *out, W32RegParseError *error = nullptr);
W32RegKey *w32_regfile_find_key(W32RegText &file, const std::string &path);
bool w32_regfile_key_exists(const W32RegText &file, const std::string &path);
W32RegKey &w32_regfile_add_key(W32RegText &file, const std::string &path, bool *created);
// The names of the key's subkeys, each once, in the order of the sections
// that first name them (a subkey known only through keys below it too).
std::vector<std::string> w32_regfile_subkeys(const W32RegText &file, const std::string &path);
bool w32_regfile_write(const W32RegText &file,
                       const std::function<bool(const char *, size_t)> &put);
std::string w32_regfile_serialize(const W32RegText &file);

#endif
