// A registry hive file (regf) through libhivex: the store beneath the
// registry calls when the registry is an offline Windows installation's
// hive. Key paths are relative to where the hive is mounted ("" is its
// root), separated by '\\', with the 8-bit (Windows-1252) names of the A
// calls. Every operation returns a Win32 error code as the registry calls
// do. Changes stay in memory, beside the hive as opened, until
// w32_hive_commit; they are judged against the hive as opened, so a value
// set to the data it holds (or deleted and set again as it was) is no
// change.
#ifndef W32_HIVE_STORE_H
#define W32_HIVE_STORE_H

#include "w32_layer.h"

#include <string>
#include <vector>

struct W32Hive;

enum W32HiveOpenFlags {
  W32_HIVE_READ = 0,
  // Changes and commits allowed; the file and its folder must be writable.
  W32_HIVE_WRITE = 1,
  // The SYSTEM hive: a first component "CurrentControlSet" stands for
  // ControlSetNNN, NNN the DWORD Select\Current.
  W32_HIVE_CONTROL_SETS = 2,
  // Changes the store's own writer cannot make are refused (1009) rather
  // than handed to hivex in a forked copy of the process: for fuzzing.
  W32_HIVE_OWN_WRITER = 4,
  // The hive lies below the Windows folder W32_WINDOWS_DIR names: its path
  // is resolved beneath that folder at the open and again before a commit
  // writes, and refused (1012, a line that names the link) when a link on
  // it leads outside or a folder on it holds two names that differ only
  // in case. Its symbolic links are otherwise not resolved.
  W32_HIVE_BENEATH = 8,
  // For programs that only read: a hive Windows did not close cleanly
  // whose logs are missing or cannot be applied is read as the file
  // stands, with a line on stderr saying so, instead of being refused. Such a hive is never written
  // (5 to W32_HIVE_WRITE and to w32_hive_allow_write).
  W32_HIVE_AS_FOUND = 16,
  // The caller holds the exclusive lock of a save (an flock on the hive
  // file): the open does not take the shared one that keeps it from
  // reading a save in place half made.
  W32_HIVE_LOCKED = 32,
};

// Opens the hive at PATH (a symbolic link is followed: a commit replaces
// its target; with W32_HIVE_BENEATH only one that stays inside the Windows
// folder). Refused with the file untouched, and a line on stderr
// but for 5, which the caller says in its own words:
//   2    the file does not exist
//   5    W32_HIVE_WRITE and the file or its folder is read-only (mode
//        bits, since root ignores permissions) or cannot be written
//   1012 not a regular file (the line says what it is; it is not opened),
//        or W32_HIVE_BENEATH and its path is refused
//   1009 not a hive (no "regf"), a hive hivex cannot open, a dirty hive
//        (its two sequence numbers differ, or its base block's checksum is
//        wrong) whose logs are missing or cannot be applied, or a hive cut
//        short (the bins its base block declares are not all in the file:
//        hive_layout.h)
// A dirty hive whose logs apply is read as recovered from them, in memory
// (hive_log.h), with a line on stderr saying so; nothing is written until
// a commit, which writes the recovered hive whole and clean.
LONG w32_hive_open(const std::string &path, int flags, W32Hive **out);

// Allows changes on a hive opened for reading, as W32_HIVE_WRITE would
// have (5, without a line, when it could not).
LONG w32_hive_allow_write(W32Hive *hive);

// Discards what was not committed.
void w32_hive_close(W32Hive *hive);

// The file as opened (the symbolic link followed).
const std::string &w32_hive_path(const W32Hive *hive);

// Whether the file is still the hive as read: its base block as it was
// (every save changes it; one in place keeps the file, and may keep its
// size and time). A hive read from a mapping of its file reads a page
// another process wrote meanwhile, so a read made while this is false is
// to be made again.
bool w32_hive_current(const W32Hive *hive);

// How the last commit wrote a hive that it replaced with a new file, for
// the installers' line ("the hive has no log files beside it, so a new
// file replaced it, ..."); empty when it wrote the hive in place or
// nothing.
const std::string &w32_hive_saved_how(const W32Hive *hive);

// 0 when the key exists, 2 when not.
LONG w32_hive_key_exists(W32Hive *hive, const std::string &path);

// Creates the key and its missing parents; *created (when given) tells
// whether it was new. Empty components or names over 255 characters give
// 87. Under CurrentControlSet nothing is created when the control set is
// missing (2).
LONG w32_hive_create_key(W32Hive *hive, const std::string &path, bool *created);

// A value's type and data (name "" is the default value). Strings
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) come back in Windows-1252, other
// types byte for byte. 2 when the key or value is missing.
LONG w32_hive_query_value(W32Hive *hive, const std::string &path, const std::string &name,
                          DWORD *type, std::vector<BYTE> *data);

// Sets a value; strings go in as UTF-16LE. An existing value (names
// compared as Windows compares them) keeps its spelling and its place.
LONG w32_hive_set_value(W32Hive *hive, const std::string &path, const std::string &name, DWORD type,
                        const BYTE *data, size_t size);

// Removes a value; 2 when the key or value is missing.
LONG w32_hive_delete_value(W32Hive *hive, const std::string &path, const std::string &name);

// The value at INDEX in the key's order; 259 (ERROR_NO_MORE_ITEMS) past
// the last.
LONG w32_hive_enum_value(W32Hive *hive, const std::string &path, DWORD index, std::string *name,
                         DWORD *type, std::vector<BYTE> *data);

// The names of the key's subkeys (Windows-1252): the hive's order, then
// keys created since, in the order made; a subkey whose name cannot be
// read is left out, as lookups pass it over. 2 when the key is missing.
LONG w32_hive_subkeys(W32Hive *hive, const std::string &path, std::vector<std::string> *names);

// Whether the hive as changed differs from the hive as opened.
bool w32_hive_changed(const W32Hive *hive);

// Writes the changes. A hive with log files beside it is written as
// Windows writes it: the pages that change into a log (the installation's
// own, in its format), synced; the base block marked dirty, synced; the
// pages in place, synced; the base block clean, synced: the file keeps its
// inode, links and attributes, and cut anywhere it is the old hive or a
// dirty one its log makes the new. A hive recovered from its logs is first
// written in place as recovered. Without logs: to a scratch file beside the
// target, given the old file's mode (and owner, where allowed) and
// extended attributes, fsynced, renamed over the target, and the folder
// fsynced. Without changes nothing is written (same bytes, inode and
// time). Changed data goes over the old data where it
// fits (a DWORD in its vk record); values and keys added go into new cells
// in one bin at the end of a copy of the file, in the structures of the
// hive's format version, and the cells they replace are freed; keys
// changed get the time of the save as their last write. A layout the
// store's writer cannot vouch for goes through hivex in one forked copy of
// the process (an assertion of hivex on a damaged hive gives 1009 and a
// line on stderr rather than ending the program), unless hivex would write
// what Windows of the hive's version misreads: that is refused (1009, a
// line that names the change). On failure the old file stays whole, the
// scratch file is removed, a line goes to stderr, and the changes stay
// pending. Before any writer runs the hive's bins are walked whole, and a
// hive whose bins do not chain is refused (1009, a line that says where).
// After a commit the hive is read again at its next use.
LONG w32_hive_commit(W32Hive *hive);

#endif
