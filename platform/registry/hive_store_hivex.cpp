// The hive store's fallback for a layout our own writer cannot vouch for:
// the changes made and committed through hivex in a forked copy of the
// process, so that an assertion of hivex on a damaged hive ends the copy
// only.
#include "hive_layout.h"
#include "hive_store_state.h"
#include "regf_layout.h"
#include "replace_file.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hive_store {

namespace {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// hive_type is an enum of the known types; a hive may hold any 32-bit
// type, so it is copied as the integer it is, from memory: loading it as
// the enum would be undefined for a type outside the enum.
DWORD type_of(const hive_type *t) {
  uint32_t v;
  static_assert(sizeof v == sizeof *t, "hive_type is 32-bit");
  std::memcpy(&v, t, sizeof v);
  return v;
}
void set_type(hive_set_value *v, DWORD type) {
  uint32_t t = type;
  std::memcpy(&v->t, &t, sizeof t);
}

// Runs WORK in a forked copy of the process, which then exits: WORK's
// result is its exit status (0 to 255). Returns false when the copy did not
// get that far (hivex aborted or crashed on the hive) or could not start.
template <class Work> bool in_child(Work work, int *status_out) {
  // A program that ignores SIGCHLD would have the copy reaped unseen.
  struct sigaction dfl = {}, old = {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, &old);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::sigaction(SIGCHLD, &old, nullptr);
    return false;
  }
  if (pid == 0) {
    // Die quietly and at once on hivex's assertion: no core file, none of
    // the parent's crash handlers (a sanitizer's, a fuzzer's).
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      std::signal(sig, SIG_DFL);
    }
    // hivex's assertion message is not ours to show: the parent says why.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 2);
    }
    ::_exit(work() & 0xff);
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  ::sigaction(SIGCHLD, &old, nullptr);
  if (got != pid || !WIFEXITED(status)) {
    return false;
  }
  *status_out = WEXITSTATUS(status);
  return true;
}

std::string joined(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &p : parts) {
    out += (out.empty() ? "" : "\\") + p;
  }
  return out;
}

bool ascii(const std::string &s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// hivex's: a list ending in 0, or a name of LEN bytes, each ours to free.
template <class T> bool take_list(T *list, std::vector<T> *out) {
  Owned<T> got(list);
  if (!got) {
    return false;
  }
  out->clear();
  for (T *p = got.get(); *p != 0; ++p) {
    out->push_back(*p);
  }
  return true;
}
bool take_name(char *given, size_t len, std::string *name) {
  Owned<char> got(given);
  if (!got || ::strnlen(got.get(), len) != len) {
    return false;
  }
  name->assign(got.get(), len);
  return true;
}
bool children(hive_h *h, hive_node_h node, std::vector<hive_node_h> *out) {
  return take_list(hivex_node_children(h, node), out);
}
bool node_name(hive_h *h, hive_node_h node, std::string *name) {
  errno = 0;
  size_t len = hivex_node_name_len(h, node);
  return take_name(hivex_node_name(h, node), len, name);
}
bool values_of(hive_h *h, hive_node_h node, std::vector<hive_value_h> *out) {
  return take_list(hivex_node_values(h, node), out);
}
bool value_name(hive_h *h, hive_value_h v, std::string *name) {
  errno = 0;
  size_t len = hivex_value_key_len(h, v);
  if (len == 0) {
    name->clear();
    return errno == 0; // the default value, unless hivex failed
  }
  return take_name(hivex_value_key(h, v), len, name);
}
// hivex_value_value with its length checked against what it returned.
bool read_value(hive_h *h, hive_value_h v, DWORD *type, std::string *raw) {
  hive_type t;
  size_t len = 0;
  Owned<char> data(hivex_value_value(h, v, &t, &len));
  if (!data && len != 0) {
    return false;
  }
  if (!data) {
    // hivex gives null for an error and for nothing at all; its type
    // call tells the two apart.
    size_t check = 0;
    if (hivex_value_type(h, v, &t, &check) != 0 || check != 0) {
      return false;
    }
  }
  *type = type_of(&t);
  raw->assign(data ? data.get() : "", len);
  return true;
}

// Why a change our own writer could not make may not go to hivex either:
// what hivex would write that Windows of the hive's version misreads.
// Empty when hivex writes it right.
std::string not_for_hivex(W32Hive *hive, const Plan &plan) {
  uint32_t minor = hive_file_minor(hive->h);
  std::string head = "cannot save the changes to ";
  std::string tail = ": the hive's layout there is not one this store writes, and ";
  for (const KeyEdit &e : hive->edits) {
    if (e.created && minor < regf::kMinorHashLeaf) {
      return head + "the new key " + joined(e.parts) + tail + "hivex would write an lh list, " +
             "which a hive of format 1." + std::to_string(minor) + " does not have";
    }
    for (const std::string &part : e.parts) {
      if (e.created && !ascii(part)) {
        return head + "the new key " + joined(e.parts) + tail +
               "hivex would not hash its name as Windows does";
      }
    }
  }
  if (minor < regf::kMinorBigData) {
    return std::string();
  }
  for (const KeyPlan &k : plan.keys) {
    for (const std::vector<RawValue> *values : {&k.before, &k.edit->values}) {
      for (const RawValue &v : *values) {
        if (v.data.size() > regf::kMaxCellData) {
          return head + joined(k.edit->parts) + tail + "hivex would write its value \"" + v.name +
                 "\" (" + std::to_string(v.data.size()) + " bytes) in one cell, where Windows " +
                 "reads a db record";
        }
      }
    }
  }
  return std::string();
}

// In the forked copy: every edit made through hivex on the private copy
// INPUT of the hive, then hivex's commit into the scratch file. 0, or an
// errno.
int apply_and_commit(W32Hive *hive, const char *input, const char *scratch) {
  hive_h *h = hivex_open(input, HIVEX_OPEN_WRITE);
  if (h == nullptr) {
    return errno != 0 ? errno : EIO;
  }
  for (const KeyEdit &e : hive->edits) {
    hive_node_h at = hivex_root(h);
    for (const std::string &name : e.parts) {
      LONG err = ERROR_SUCCESS;
      hive_node_h next = at == 0 ? 0 : child_named(h, at, name, &err);
      if (next == 0 && err == ERROR_SUCCESS) {
        next = hivex_node_add_child(h, at, name.c_str());
      }
      if (next == 0) {
        return errno != 0 ? errno : EIO;
      }
      at = next;
    }
    if (!e.values_touched) {
      continue;
    }
    std::vector<RawValue> before;
    if (!e.created && node_values(h, at, &before) == ERROR_SUCCESS &&
        before.size() == e.values.size()) {
      bool same = true;
      for (const RawValue &b : before) {
        const RawValue *now = nullptr;
        for (const RawValue &v : e.values) {
          now = w32_same_name_utf8(v.name, b.name) ? &v : now;
        }
        same = same && now != nullptr && same_value(*now, b);
      }
      if (same) {
        continue; // writing the list again would only grow the hive
      }
    }
    std::vector<RawValue> values = e.values;
    std::vector<hive_set_value> set(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].unread) {
        return EIO; // it would be lost
      }

      values[i].name.push_back('\0');
      set[i].key = &values[i].name[0];
      set_type(&set[i], values[i].type);
      set[i].len = values[i].data.size();
      set[i].value = &values[i].data[0];
    }
    if (hivex_node_set_values(h, at, set.size(), set.data(), 0) != 0) {
      return errno != 0 ? errno : EIO;
    }
  }
  return hivex_commit(h, scratch, 0) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

namespace {

// A scratch file beside the hive, named as the save's scratch files are (so
// one a killed save leaves is known as stale); -1 with errno set.
int scratch_beside(const std::string &path, std::string *name) {
  *name = path + W32_SCRATCH_MARK + "XXXXXX";
  return ::mkostemp(&(*name)[0], O_CLOEXEC);
}

// The hive's bins as the file holds them now, copied into TO: hivex reads
// the whole of the file it opens and writes all of it again, so bytes
// after the bins (a hole, perhaps) would be read and made real. 0 or an
// errno.
int copy_bins(const std::string &path, int to) {
  int from = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) {
    return errno;
  }
  struct stat st;
  unsigned char base[0x2c];
  bool ok = ::fstat(from, &st) == 0 && hive_pread_all(from, base, sizeof base, 0);
  off_t end = ok ? static_cast<off_t>(regf::kBins + regf::le32(base + 0x28)) : 0;
  ok = ok && hive_copy_file(from, to, std::min(end, st.st_size));
  int err = ok ? 0 : (errno != 0 ? errno : EIO);
  ::close(from);
  return err;
}

// The bins of a hive recovered from its logs, from memory, into TO. hivex
// keeps the base block's time, so the copy gets the time of the save: a
// log's time is then never the hive's. 0 or an errno.
int image_bins(const HiveFile *h, int to) {
  size_t size = 0;
  const unsigned char *bytes = hive_file_map(h, &size);
  size_t end = std::min(size, static_cast<size_t>(regf::kBins) + regf::le32(bytes + 0x28));
  unsigned char block[0x200];
  std::memcpy(block, bytes, sizeof block);
  uint64_t time = hive_time_now();
  regf::put_le32(block + 12, static_cast<uint32_t>(time));
  regf::put_le32(block + 16, static_cast<uint32_t>(time >> 32));
  regf::put_le32(block + 0x1fc, regf::base_block_checksum(block));
  bool ok = hive_pwrite_all(to, bytes, end, 0) && hive_pwrite_all(to, block, sizeof block, 0);
  return ok ? 0 : (errno != 0 ? errno : EIO);
}

// hivex's result (the file FD, its bins ending at END) saved in place
// after its log: every page of it compared with the hive as read (hivex
// writes the whole file, so any may differ).
LONG hivex_in_place(W32Hive *hive, const SaveWay &way, int fd, size_t end) {
  void *map = ::mmap(nullptr, end, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    return save_failed(hive->path, errno);
  }
  const unsigned char *image = static_cast<const unsigned char *>(map);
  unsigned char block[regf::kBins];
  std::memcpy(block, image, sizeof block);
  stamp_for_log(way, block);
  LONG rc = save_in_place(hive, way, block, image, end, nullptr);
  ::munmap(map, end);
  return rc;
}

} // namespace

// The commit through hivex, in one protected step. hivex works on a private
// copy of the hive's bins, a file in memory (never the hive itself, nor a
// hive left dirty: a recovered one is copied from its image), and commits
// to a path, not to an open file: it writes a scratch file of its own,
// which is read back as our writer's result is (the hive's layout, the
// control set, every key changed, its values as set) and then copied, its
// bins only, into the file that replaces the hive, or, when the hive has
// log files beside it, written in place after its log.
LONG commit_through_hivex(W32Hive *hive) {
  const std::string &path = hive->path;
  bool recovered = hive_file_in_memory(hive->h);
  if (recovered) {
    struct stat now;
    if (::stat(path.c_str(), &now) != 0 || !hive->opened.same(W32FileStamp::of(now))) {
      return refuse(path, ERROR_CANTWRITE,
                    "cannot save the changes: the hive was replaced since it was recovered "
                    "from its logs");
    }
  }
  int in = ::memfd_create("krand-hive", MFD_CLOEXEC);
  if (in < 0) {
    return save_failed(path, errno);
  }
  int status = recovered ? image_bins(hive->h, in) : copy_bins(path, in);
  // Before hivex runs: the bins of its copy, walked whole.
  std::string why;
  struct stat st;
  if (status == 0 && ::fstat(in, &st) != 0) {
    status = errno;
  }
  if (status == 0 && !hive_layout_sound_fd(in, static_cast<size_t>(st.st_size), &why)) {
    ::close(in);
    return refuse(path, ERROR_BADDB, "cannot save the changes: " + why);
  }
  std::string input = "/proc/self/fd/" + std::to_string(in), scratch;
  int fd = status == 0 ? scratch_beside(path, &scratch) : -1;
  if (status == 0 && fd < 0) {
    status = errno;
  }
  bool survived = true;
  if (status == 0) {
    survived =
        in_child([&] { return apply_and_commit(hive, input.c_str(), scratch.c_str()); }, &status);
  }
  ::close(in);
  size_t end = 0;
  bool sound = survived && status == 0 && reads_back(hive, fd, &end);
  int err = 0;
  bool replaced = false;
  SaveWay way;
  LONG rc = sound ? save_way(hive, hive_time_now(), &way) : ERROR_SUCCESS;
  if (sound && rc == ERROR_SUCCESS && way.logged) {
    rc = hivex_in_place(hive, way, fd, end);
  } else if (sound && rc == ERROR_SUCCESS) {
    std::string carried;
    err = replace_file(
        path,
        [&](int to) {
          if (!hive_copy_file(fd, to, static_cast<off_t>(end))) {
            return false;
          }
          carried = carry_attributes(path, to);
          return true;
        },
        nullptr, &replaced);
    if (replaced) {
      hive->saved_how = replaced_how(way, carried);
    }
  }
  if (fd >= 0) {
    ::close(fd);
    ::unlink(scratch.c_str());
  }
  if (sound && (rc != ERROR_SUCCESS || way.logged)) {
    return rc;
  }
  if (!survived) {
    if (!hive->told_damaged) {
      w32_store_error(W32_STORE_HIVE, path, "hivex cannot change this hive (it is damaged)");
    }
    hive->told_damaged = true;
    return ERROR_BADDB;
  }
  if (status == 0 && !sound) {
    return refuse(path, ERROR_BADDB,
                  "cannot save the changes: what hivex wrote does not read back as the hive "
                  "with them (it is damaged); the hive is left as it was");
  }
  return status == 0 ? replace_result(path, err, replaced) : save_failed(path, status);
}

} // namespace hive_store
