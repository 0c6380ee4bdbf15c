// The hive store's own writer: the changes of a commit written into a copy
// of the hive file, in the structures the hive's format version knows, as
// Windows writes them. Shared by hive_store_plan.cpp, which keeps the changes
// and decides what a commit has to do, and hive_write.cpp, which writes it.
#ifndef W32_HIVE_WRITE_H
#define W32_HIVE_WRITE_H

#include "w32_layer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct HiveFile;

// A value as the hive holds it: UTF-8 name, raw data.
struct RawValue {
  std::string name;
  DWORD type = 0;
  std::string data;
  bool unread = false; // its data could not be read: left as it is
};

inline bool same_value(const RawValue &a, const RawValue &b) {
  return a.unread == b.unread && (a.unread || (a.type == b.type && a.data == b.data));
}

// A key this process changed: its path (UTF-8, the control set resolved)
// and, once a value call touched it, all its values as they are to be.
struct KeyEdit {
  std::vector<std::string> parts;
  bool created = false; // not in the hive as opened
  bool values_touched = false;
  std::vector<RawValue> values;
};

// A key whose values change, with its values in the hive as opened.
struct KeyPlan {
  size_t nk;
  std::vector<RawValue> before;
  std::vector<size_t> handles;
  const KeyEdit *edit;
};

// A key to add, with its values and the keys to add below it.
struct NewKey {
  std::string name;
  const std::vector<RawValue> *values = nullptr;
  std::vector<NewKey> subkeys;
};

// Keys to add below a key of the hive.
struct NewKeys {
  size_t parent;
  std::vector<NewKey> keys;
};

// What the commit has to do, judged against the hive as opened.
struct Plan {
  std::vector<KeyPlan> keys;
  std::vector<NewKeys> added;
  bool any() const { return !keys.empty() || !added.empty(); }
};

// The time of a save as a FILETIME (100 ns units since 1601).
uint64_t hive_time_now();

// The base block after a write: both sequence numbers one up (the hive
// stays clean), the time of the write, a fresh checksum.
void hive_stamp_base_block(unsigned char *block, uint64_t now);

bool hive_pread_all(int fd, void *buf, size_t size, off_t at);
bool hive_pwrite_all(int fd, const void *buf, size_t size, off_t at);
// Copies the whole of FROM into TO (both at offset 0).
bool hive_copy_file(int from, int to, off_t size);

// One write into the copy of the file.
struct Patch {
  off_t at;
  std::string bytes;
};

// Writes into a copy of the file FD: bytes over existing cells, cells
// freed, and new cells in one bin added at the end. Everything is checked
// against the hive's layout first; a false result means the change cannot
// be written here (the hive's layout is not one the writer can vouch for).
class Writer {
public:
  // FD is the file H was read from (the same file: its mapping is read,
  // FD copied), or -1 for a hive held in memory (SIZE its bytes), which
  // is written out whole.
  Writer(int fd, off_t size, const HiveFile *h, uint64_t now);

  bool start();
  // A key's values as they are to be.
  bool key(const KeyPlan &k);
  // Keys added below a key of the hive.
  bool add(const NewKeys &n);
  // The copy: the file up to the end of its bins, every write, the new
  // bin, counted in the base block BLOCK (written by the caller).
  bool write(int to, unsigned char *block);
  // The same into IMAGE (SIZE bytes, written_size() at least), which
  // holds the hive as read: every write and the new bin.
  bool write_image(unsigned char *image, size_t size, unsigned char *block);
  // Once written: the hive's size, its bins and the new bin.
  size_t written_size() const;
  // Once written: the 4,096-byte pages of the bins the writes fall in (the
  // only ones that can differ from the hive as read), as offsets from the
  // first bin, ascending.
  void pages(std::vector<uint32_t> *out) const;

private:
  using Put = std::function<bool(off_t at, const void *bytes, size_t size)>;
  bool apply(const Put &put, unsigned char *block);
  std::string new_bin() const;
  bool get(void *buf, size_t n, off_t at) const;
  bool once(off_t at);
  void patch(off_t at, std::string bytes) { patches_.push_back(Patch{at, std::move(bytes)}); }
  bool free_cell(off_t at);
  off_t add_cell(const std::string &content);
  void set_new(off_t at, size_t field, const std::string &bytes);
  bool read_vk(off_t vk, unsigned char *rec, std::vector<off_t> *cells, uint32_t *capacity);
  bool data_fields(const RawValue &v, const std::vector<off_t> &old, uint32_t capacity,
                   std::string *fields);
  bool change_data(off_t vk, const RawValue &v);
  bool new_value(const RawValue &v, off_t *vk);
  bool free_value(off_t vk);
  bool new_key(const NewKey &k, off_t parent, uint32_t security, off_t *nk, size_t *count);
  bool values_of_new(const std::vector<RawValue> &values, off_t nk);

  int fd_;
  off_t size_;
  const HiveFile *h_;
  const unsigned char *map_;
  size_t map_size_ = 0;
  uint64_t now_;
  off_t end_ = 0;
  uint32_t minor_ = 0;
  std::vector<Patch> patches_;
  std::vector<off_t> touched_;
  std::vector<std::pair<off_t, uint32_t>> sk_refs_; // references added to sk records
  std::string cells_;                               // of the new bin
};

#endif
