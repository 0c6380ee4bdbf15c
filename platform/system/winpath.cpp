// Case-blind lookups below the Windows folder of an offline installation,
// resolved beneath it: a walk by components from a descriptor of the
// folder, each one looked at without following it (fstatat with
// AT_SYMLINK_NOFOLLOW), a link's target walked in its turn and refused
// when it climbs above the folder or names a place outside it.
#include "winpath.h"

#include "ascii.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A descriptor closed when it goes.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&o) noexcept : fd_(o.release()) {}
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset(o.release());
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

private:
  int fd_;
};

// The names of a folder by their upper-case form, read once per process
// while the folder stays as it was (a real System32 holds thousands, and
// each path below the Windows folder passes through it).
struct Listing {
  timespec mtime{};
  timespec ctime{};
  std::map<std::string, std::vector<std::string>> by_upper;
};
std::map<std::pair<dev_t, ino_t>, Listing> g_listings;

// A listing is kept only for a folder last changed well before it was
// read: a change after the read then gives the folder a later time (file
// times tick coarsely, by milliseconds), so a folder whose times are still
// the ones kept holds what was listed, and a new folder given a removed
// one's inode cannot pass for it.
const time_t kSettledSeconds = 2;

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entries of the folder FD spelled like NAME without regard to case,
// in byte order; false when the folder cannot be read.
bool names_like(int fd, const std::string &name, std::vector<std::string> *out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto it = g_listings.find(key);
  Listing fresh;
  const Listing *listing = &fresh;
  if (it != g_listings.end() && same_time(it->second.mtime, st.st_mtim) &&
      same_time(it->second.ctime, st.st_ctim)) {
    listing = &it->second;
  } else {
    int dfd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = dfd < 0 ? nullptr : ::fdopendir(dfd);
    if (d == nullptr) {
      if (dfd >= 0) {
        ::close(dfd);
      }
      return false;
    }
    fresh.mtime = st.st_mtim;
    fresh.ctime = st.st_ctim;
    while (const dirent *e = ::readdir(d)) {
      std::string entry = e->d_name;
      if (entry != "." && entry != "..") {
        fresh.by_upper[ascii_upper(entry)].push_back(entry);
      }
    }
    ::closedir(d);
    for (auto &names : fresh.by_upper) {
      std::sort(names.second.begin(), names.second.end());
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) > kSettledSeconds) {
      listing = &(g_listings[key] = std::move(fresh));
    }
  }
  auto found = listing->by_upper.find(ascii_upper(name));
  *out = found == listing->by_upper.end() ? std::vector<std::string>() : found->second;
  return true;
}

std::string joined(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

// One component still to walk, and the link whose target it comes from
// (empty for the caller's own components).
struct Part {
  std::string name;
  std::string via;
};

void push_parts(std::deque<Part> *pending, const std::string &rel, const std::string &via) {
  std::vector<Part> parts;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) {
      slash = rel.size();
    }
    std::string part = rel.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      parts.push_back(Part{part, via});
    }
    pos = slash + 1;
  }
  pending->insert(pending->begin(), parts.begin(), parts.end());
}

// The walk of REL below DIR. The folders walked are held open, so the
// last one is the folder of the last component (*leaf, its name there).
struct Walk {
  W32WindowsPath result;
  std::vector<Fd> folders;        // [0] DIR itself
  std::vector<std::string> names; // below DIR, as walked (links followed)
  std::string leaf;
  bool folder_reached = true; // the folder of the last component exists

  std::string physical(const std::string &dir) const {
    std::string p = dir;
    for (const std::string &n : names) {
      p = joined(p, n);
    }
    return p;
  }
};

// Refuses the walk: the path is spelled on to its end as the caller gave
// it, so that the line names the whole path.
void refuse(Walk *w, const std::deque<Part> *pending, int err, const std::string &why) {
  for (const Part &p : *pending) {
    if (p.via.empty()) {
      w->result.path = joined(w->result.path, p.name);
    }
  }
  w->result.found = false;
  w->result.err = err;
  w->result.refused = why;
}

const char kOutside[] = ", which leads out of the Windows folder (W32_WINDOWS_DIR=";

void walk(const std::string &dir, const std::string &rel, Walk *w) {
  W32WindowsPath &r = w->result;
  r.path = dir;
  r.found = true;
  std::deque<Part> pending;
  push_parts(&pending, rel, std::string());
  Fd root(::open(dir.empty() ? "/" : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    r.found = false;
    w->folder_reached = false;
  } else {
    w->folders.push_back(std::move(root));
  }
  std::string root_real;
  int links = 0;
  while (!pending.empty()) {
    Part part = pending.front();
    pending.pop_front();
    bool own = part.via.empty(); // spelled into the path
    if (!r.found) {
      // Below something missing: the caller's spelling.
      w->folder_reached = false;
      if (own) {
        r.path = joined(r.path, part.name);
      }
      w->leaf = part.name;
      continue;
    }
    int at = w->folders.back().get();
    if (part.name == "..") {
      if (w->names.empty()) {
        if (own) {
          r.path = joined(r.path, part.name);
        }
        refuse(w, &pending, EXDEV, part.via + kOutside + dir + "); it is not followed");
        if (own) {
          r.refused = r.path + kOutside + dir + ")";
        }
        return;
      }
      w->names.pop_back();
      w->folders.pop_back();
      if (own) {
        r.path = joined(r.path, "..");
      }
      w->leaf.clear();
      continue;
    }
    std::vector<std::string> like;
    struct stat st;
    bool exact = ::fstatat(at, part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!names_like(at, part.name, &like)) {
      like.clear(); // not readable: only the name as given can be found
      if (exact) {
        like.push_back(part.name);
      }
    }
    if (like.size() > 1) {
      if (own) {
        r.path = joined(r.path, part.name);
      }
      refuse(w, &pending, ENOTUNIQ,
             "the folder " + w->physical(dir) + " holds both " + like[0] + " and " + like[1] +
                 ", names that differ only in case (Windows sees one file there): neither is used");
      return;
    }
    if (like.empty()) {
      r.found = false;
      if (own) {
        r.path = joined(r.path, part.name);
      }
      w->leaf = part.name;
      continue;
    }
    const std::string &name = like[0];
    if (own) {
      r.path = joined(r.path, name);
    }
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      r.found = false;
      w->leaf = name;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string link = joined(w->physical(dir), name);
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(at, name.c_str(), &target[0], target.size());
      int err = n < 0 ? errno : ELOOP;
      if (n < 0 || static_cast<size_t>(n) >= target.size() || ++links > 40) {
        refuse(w, &pending, err, link + ": a symbolic link that cannot be followed");
        return;
      }
      target.resize(static_cast<size_t>(n));
      std::string via = link + " is a symbolic link to " + target;
      if (target[0] == '/') {
        // Inside only when it names the folder itself or a place below it.
        if (root_real.empty()) {
          char *real = ::realpath(dir.empty() ? "/" : dir.c_str(), nullptr);
          root_real = real != nullptr ? real : "";
          std::free(real);
        }
        bool inside =
            !root_real.empty() && (root_real == "/" || target == root_real ||
                                   target.compare(0, root_real.size() + 1, root_real + "/") == 0);
        if (!inside) {
          refuse(w, &pending, EXDEV, via + kOutside + dir + "); it is not followed");
          return;
        }
        target = root_real == "/" ? target : target.substr(root_real.size());
        w->names.clear();
        w->folders.resize(1);
      }
      push_parts(&pending, target, via);
      continue;
    }
    if (pending.empty()) {
      w->leaf = name;
      continue;
    }
    Fd sub(S_ISDIR(st.st_mode)
               ? ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : -1);
    if (sub.get() < 0) {
      r.found = false; // not a folder: what follows does not exist
      w->leaf = name;
      continue;
    }
    w->folders.push_back(std::move(sub));
    w->names.push_back(name);
    w->leaf.clear();
  }
}

// The part of PATH below the Windows folder DIR, when it lies below it.
bool below(const std::string &dir, const std::string &path, std::string *rel) {
  if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) {
    return false;
  }
  if (dir != "/" && path[dir.size()] != '/') {
    return false;
  }
  *rel = path.substr(dir.size());
  return true;
}

} // namespace

std::string w32_windows_dir() {
  const char *env = std::getenv("W32_WINDOWS_DIR");
  if (env == nullptr || env[0] == '\0') {
    return std::string();
  }
  std::string dir = env;
  while (dir.size() > 1 && dir.back() == '/') {
    dir.pop_back();
  }
  return dir;
}

W32WindowsPath w32_windows_find(const std::string &dir, const std::string &rel) {
  Walk w;
  walk(dir, rel, &w);
  return w.result;
}

std::string w32_find_nocase(const std::string &dir, const std::string &rel, bool *found) {
  W32WindowsPath p = w32_windows_find(dir, rel);
  if (found != nullptr) {
    *found = p.found && p.refused.empty();
  }
  return p.path;
}

std::string w32_windows_system_dir() {
  std::string dir = w32_windows_dir();
  return dir.empty() ? dir : w32_find_nocase(dir, "system32");
}

std::string w32_windows_hive_path(const char *name) {
  std::string dir = w32_windows_dir();
  if (dir.empty()) {
    return dir;
  }
  W32WindowsPath p = w32_windows_find(dir, std::string("system32/config/") + name);
  return p.found || !p.refused.empty() ? p.path : std::string();
}

std::string w32_windows_hive_place(const char *name) {
  std::string dir = w32_windows_dir();
  return dir.empty() ? dir : w32_find_nocase(dir, std::string("system32/config/") + name);
}

W32WindowsPath w32_windows_lookup(const std::string &path) {
  std::string rel;
  if (!below(w32_windows_dir(), path, &rel)) {
    W32WindowsPath p;
    struct stat st;
    p.path = path;
    p.found = ::lstat(path.c_str(), &st) == 0;
    return p;
  }
  return w32_windows_find(w32_windows_dir(), rel);
}

std::string w32_windows_resolve(const std::string &path) {
  return w32_windows_lookup(path).path;
}

bool w32_windows_holds(const std::string &path) {
  std::string rel;
  return below(w32_windows_dir(), path, &rel);
}

std::string w32_windows_refusal(const std::string &path) {
  std::string rel;
  return below(w32_windows_dir(), path, &rel) ? w32_windows_find(w32_windows_dir(), rel).refused
                                              : std::string();
}

int w32_windows_open_folder(const std::string &path, std::string *leaf, std::string *why) {
  why->clear();
  leaf->clear();
  std::string dir = w32_windows_dir();
  std::string rel;
  if (!below(dir, path, &rel)) {
    size_t slash = path.rfind('/');
    std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  Walk w;
  walk(dir, rel, &w);
  if (!w.result.refused.empty()) {
    *why = w.result.refused;
    errno = w.result.err;
    return -1;
  }
  if (!w.folder_reached || w.folders.empty() || w.leaf.empty()) {
    errno = ENOENT;
    return -1;
  }
  *leaf = w.leaf;
  return ::openat(w.folders.back().get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
