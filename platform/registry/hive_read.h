// Reading a regf file where it lies: opening checks the base block and the
// root key only, and each call touches only the cells it is asked for, so
// a lookup costs the same in a hive of any size. libhivex reads every bin
// of the hive when it opens it (about 10 ms for a real 12 MB SYSTEM hive),
// which a run that reads one key and writes a few values cannot afford.
//
// Nodes and values are named by their offset in the file, as hivex names
// them, so the two can be used side by side. Names come back in UTF-8 and
// data raw, as hivex gives them. Everything read is checked against the
// file's bounds and the cell it claims to be in; a false result means the
// hive is damaged there.
#ifndef W32_HIVE_READ_H
#define W32_HIVE_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HiveFile;

// Opens PATH read-only. Null when it is no hive that can be read: *why
// says why, *err is the errno of a failed system call (0 otherwise).
HiveFile *hive_file_open(const std::string &path, std::string *why, int *err);
// The same for a file open for reading, which stays open and the caller's.
HiveFile *hive_file_open_fd(int fd, std::string *why, int *err);
// The same for a hive held in memory (one recovered from its logs), which
// the reader then owns.
HiveFile *hive_file_open_image(std::string image, std::string *why);
// The same for SIZE bytes at BYTES that stay the caller's and must outlive
// the reader (a hive as a commit is about to write it, read back first).
HiveFile *hive_file_open_view(const unsigned char *bytes, size_t size, std::string *why);
// Whether the hive was opened from memory rather than mapped from its file.
bool hive_file_in_memory(const HiveFile *hive);
void hive_file_close(HiveFile *hive);

size_t hive_file_root(const HiveFile *hive);
// The whole file as mapped (or the image), *size bytes.
const unsigned char *hive_file_map(const HiveFile *hive, size_t *size);
// The minor version of the format (3 for 1.3, 5 for 1.5...): what the
// hive may hold and what a change may write into it.
uint32_t hive_file_minor(const HiveFile *hive);

// The subkeys of NODE, through lf, lh, li and ri lists.
bool hive_file_children(const HiveFile *hive, size_t node, std::vector<size_t> *out);
bool hive_file_node_name(const HiveFile *hive, size_t node, std::string *name);

// The values of NODE, in the order of its list.
bool hive_file_values(const HiveFile *hive, size_t node, std::vector<size_t> *out);
// The value's name; empty for the default value.
bool hive_file_value_name(const HiveFile *hive, size_t value, std::string *name);
// The value's type and data: inline, in one cell, or in big-data segments.
bool hive_file_value_data(const HiveFile *hive, size_t value, uint32_t *type, std::string *data);

#endif
