// What the registry calls need of the store beneath them. The calls keep
// the changes of this process in memory, in order, and hand them to the
// store to save; a store holds a view of its file with those changes
// applied.
#ifndef W32_REG_STORE_H
#define W32_REG_STORE_H

#include "store_errors.h"
#include "w32_hooks.h"
#include "w32_layer.h"
#include "w32_regfile.h"

#include <memory>
#include <string>
#include <vector>

// One change made by a registry call. Paths are full ("HKEY_LOCAL_MACHINE\\...").
struct W32RegChange {
  enum Kind { kCreateKey, kSetValue, kDeleteValue };
  Kind kind;
  std::string key;
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

class W32RegStore {
public:
  virtual ~W32RegStore() = default;

  // The file as the user named it, for messages.
  virtual const std::string &name() const = 0;

  // What messages call the store: "registry file" or "hive".
  virtual const char *kind() const { return W32_STORE_REGFILE; }

  // Brings the view up to date: when the file is no longer the one the
  // view was read from, reads it again and applies pending to it. Errors
  // as the registry calls return them (ERROR_BADDB for a file that cannot
  // be parsed, which is never written).
  virtual LONG refresh(const std::vector<W32RegChange> &pending) = 0;

  // Whether the file existed at the last refresh.
  virtual bool file_exists() const = 0;

  // ERROR_SUCCESS when a save could replace the file (mode bits of the
  // file and of its folder), else ERROR_ACCESS_DENIED.
  virtual LONG check_writable() const = 0;

  // Lookups in the view.
  virtual bool key_exists(const std::string &path) const = 0;
  // The key's values in order; null when the key has no values of its own.
  virtual const std::vector<W32RegValue> *values(const std::string &path) = 0;

  // The names of the key's subkeys in the view, each once (RegEnumKeyExA);
  // 2 when the key does not exist.
  virtual LONG subkeys(const std::string &path, std::vector<std::string> *names) = 0;

  // Applies one change to the view (the key of a value exists); an error
  // when the store cannot hold it (the view is then unchanged).
  virtual LONG apply(const W32RegChange &change) = 0;

  // Saves all or nothing: under the exclusive lock, reads the file as it
  // is now, applies pending in order, and replaces the file. On failure
  // the file is as it was and the view is read again at the next refresh.
  // A folder that cannot be synced once the file is replaced is no
  // failure: the change is made, and told (w32_store_saved_unsynced).
  virtual LONG save(const std::vector<W32RegChange> &pending) = 0;

  // What the last save says of how it wrote its files, one line each, for
  // the installers' line (a hive replaced by a new file); none when there
  // is nothing to say.
  virtual std::vector<std::string> save_notes() const { return {}; }

  // Where the key at the full path lives, for messages: its file and, on
  // a SYSTEM hive, the control set (origin is left to the caller).
  virtual W32KeyPlace place(const std::string &path) const {
    W32KeyPlace p;
    p.path = path;
    p.store = kind();
    p.file = name();
    return p;
  }
};

// The answers of w32_registry_last_save and w32_registry_key_place, kept
// apart from the registry calls (registry_notes.cpp) so that a program with
// registry calls of its own can still link the layer's other parts.
void w32_note_last_save(W32SaveNote note);
void w32_set_key_place_query(W32KeyPlace (*query)(HKEY root, const char *sub_key));

// The REGEDIT4 text file at path (W32_REGISTRY).
std::unique_ptr<W32RegStore> w32_regedit_store(const std::string &path);

// Registry hives through libhivex: the SYSTEM hive mounted at
// HKEY_LOCAL_MACHINE\SYSTEM (with CurrentControlSet resolved) and, when
// given, the SOFTWARE hive at HKEY_LOCAL_MACHINE\SOFTWARE. name is for
// messages. open_flags are added to each hive's W32HiveOpenFlags
// (W32_HIVE_BENEATH: the hives lie below W32_WINDOWS_DIR, and no link may
// lead them out of it; W32_HIVE_AS_FOUND).
std::unique_ptr<W32RegStore> w32_hive_store(const std::string &name, const std::string &system_hive,
                                            const std::string &software_hive, int open_flags = 0);

// Applies a change to the REGEDIT4 store's view of its file.
void w32_regfile_apply(W32RegText &file, const W32RegChange &change);

#endif
