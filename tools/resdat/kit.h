// The tool's view of a timing database, and the library read by either
// kit's rules behind one table of operations for each kit (kit_ops.cpp).
#ifndef RESDAT_KIT_H
#define RESDAT_KIT_H

#include <string>
#include <vector>

struct KitBlock {
  std::string id;      // block identifier, e.g. 640x480
  std::string refresh; // refresh string, e.g. 60
  std::string text;    // the body lines, each with its line end
  long line = 0;       // line of its section header in the file read; 0: not from a file
};

struct KitMode {
  std::string id; // resolution identifier, e.g. 640x480x60
  int block;      // position of its block in KitDb::blocks
  long line = 0;  // the line that names it; 0: not from a file
};

struct KitMonitor {
  std::string name;
  std::vector<KitMode> modes;
  long line = 0; // line of its section header; 0: not from a file
};

struct KitSetting {
  std::string name; // as in the settings table, e.g. MemSize
  std::string value;
  long line = 0; // the line that gave the value; 0: not from a file
};

struct KitDb {
  std::vector<KitMonitor> monitors;
  std::vector<KitBlock> blocks;
  std::vector<KitSetting> settings; // the present ones, in table order
};

// Why a read failed: the library's code, the 1-based line where it stopped
// (0 when it has none) and its words.
struct KitReadError {
  int code = 0;
  long line = 0;
  std::string what;
};

struct KitOps {
  const char *name; // "interactive" or "unattended"
  bool unattended;
  // Reads the file into the library, after emptying it, and copies the
  // database into db.
  bool (*read)(const char *path, KitDb *db, KitReadError *err);
  // WriteResDatFile of what the library holds; false with the library's code.
  bool (*write_dat)(const char *path, int *code);
  // Marks the monitor and mode and writes the INI file; on a refusal why
  // says what is missing.
  bool (*write_ini)(const char *path, const char *monitor, const char *mode, std::string *why);
  // Releases the database.
  void (*release)();
};

const KitOps &InteractiveKit();
const KitOps &UnattendedKit();

// Reads the file by its own kit: a file with a MemConfig setting is an
// unattended kit's file, any other an interactive kit's. *kit receives the
// kit, also after a failed read (by what was read up to the failure).
bool ReadByFileKit(const char *path, KitDb *db, KitReadError *err, const KitOps **kit);

const char *SettingOf(const KitDb &db, const char *name); // value or null

#endif
