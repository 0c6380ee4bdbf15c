// The plain model of a REGEDIT4 file (W32RegFile): parsed whole, every
// section a key, written whole.
#include "regfile_internal.h"

using namespace w32_regfile_internal;

const char W32_REGEDIT4_HEADER[] = "REGEDIT4";
const char W32_REGEDIT5_HEADER[] = "Windows Registry Editor Version 5.00";

namespace w32_regfile_internal {

// The parent is the text before the last backslash. "A\B\C" gives "A\B", which is not a root;
// "A\B" gives "A", a root; "A" gives "" with is_root also true.
std::string parent_of(const std::string &path, bool *is_root) {
  size_t cut = path.rfind('\\');
  std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
  *is_root = parent.find('\\') == std::string::npos;
  return parent;
}

// A name already present, compared without case, keeps its spelling and position; only its type
// and data are replaced.
void store_value(W32RegKey &key, W32RegValue &v) {
  if (W32RegValue *old = w32_regfile_find_value(key, v.name)) {
    old->type = v.type;
    old->data = std::move(v.data);
  } else {
    key.values.push_back(std::move(v));
  }
}

} // namespace w32_regfile_internal

namespace {

// Builds the plain model; sections that repeat merge into the first.
struct FileSink {
  W32RegFile *out;
  W32RegKey *current = nullptr;

  // The count of '[' bytes is at least the number of sections, so neither the key list nor its
  // index grows while parsing.
  void reserve(size_t sections) {
    out->keys.reserve(sections);
    index_reserve(out->key_index, sections);
  }
  // A path seen before, compared without case, becomes current again, so its values merge into the
  // first section. The offset and exactness arguments are unused.
  void section(std::string_view path, size_t, bool) {
    std::string p(path);
    current = w32_regfile_find_key(*out, p);
    if (current == nullptr) {
      current = &w32_regfile_add_section(*out, std::move(p), nullptr);
    }
  }
  void value(W32RegValue &v, size_t, size_t) { store_value(*current, v); }
};

} // namespace

bool w32_regfile_parse(const char *bytes, size_t size, W32RegFile *out, W32RegParseError *error) {
  out->keys.clear();
  out->key_index = W32RegNameIndex();
  out->implied_index = W32RegNameIndex();
  FileSink sink{out};
  return Parser(bytes, size, error).run(&out->header, sink);
}

std::string w32_regfile_serialize(const W32RegFile &file) {
  // This is only a capacity estimate: line ends after the header, brackets and line ends per key,
  // and about three characters per data byte plus a margin per value. A low guess only lets the
  // string grow.
  size_t guess = file.header.size() + 4;
  for (const W32RegKey &key : file.keys) {
    guess += key.path.size() + 6;
    for (const W32RegValue &v : key.values) {
      guess += v.name.size() + 3 * v.data.size() + 16;
    }
  }
  std::string out;
  out.reserve(guess);
  out += file.header;
  out += "\r\n\r\n";
  for (const W32RegKey &key : file.keys) {
    append_key(out, key);
  }
  return out;
}

bool w32_regfile_name_ok(const std::string &value_name) {
  return value_name.find_first_of("\r\n") == std::string::npos;
}

bool w32_regfile_path_ok(const std::string &key_path) {
  // The checks reject an empty path, line breaks, a leading or trailing backslash, and an empty
  // component such as "A\\B".
  if (key_path.empty() || key_path.find_first_of("\r\n") != std::string::npos) {
    return false;
  }
  if (key_path.front() == '\\' || key_path.back() == '\\' ||
      key_path.find("\\\\") != std::string::npos) {
    return false;
  }
  return true;
}

bool w32_regfile_same_name(std::string_view a, std::string_view b) {
  return same_path(a, b);
}

W32RegKey *w32_regfile_find_key(W32RegFile &file, const std::string &path) {
  long at = find_key_at(file, path);
  return at < 0 ? nullptr : &file.keys[static_cast<size_t>(at)];
}

W32RegValue *w32_regfile_find_value(W32RegKey &key, const std::string &name) {
  long at = find_value_at(key, name);
  return at < 0 ? nullptr : &key.values[static_cast<size_t>(at)];
}

// This is true for a path with its own section, and also for a path that only prefixes some
// section's path, through the implied index.
bool w32_regfile_key_exists(const W32RegFile &file, const std::string &path) {
  ensure_key_index(file);
  return path_known(file.key_index, file.implied_index, path,
                    [&file](size_t k) -> const std::string & { return file.keys[k].path; });
}

// A new section is always appended, even when the path already has one. created is computed before
// appending, so it tells whether the path was unknown either as a section or as an implied key.
W32RegKey &w32_regfile_add_section(W32RegFile &file, std::string path, bool *created) {
  ensure_key_index(file);
  if (created != nullptr) {
    *created = !w32_regfile_key_exists(file, path);
  }
  file.keys.push_back(W32RegKey(std::move(path)));
  index_key(file, file.keys.size() - 1);
  return file.keys.back();
}

W32RegKey &w32_regfile_add_key(W32RegFile &file, const std::string &path, bool *created) {
  return add_key_to(
      file, path, created, [&file, &path](bool existed, const std::string &parent) -> W32RegKey & {
        size_t insert_at = insert_position(
            file.keys.size(), [&file](size_t i) { return std::string_view(file.keys[i].path); },
            path, existed, parent);
        if (insert_at == file.keys.size()) {
          bool ignored = false;
          return w32_regfile_add_section(file, path, &ignored);
        }
        // Inserting in the middle shifts positions held by the index, so the index is rebuilt on
        // the next lookup. Appending at the end goes through add_section, which indexes
        // incrementally.
        file.keys.insert(file.keys.begin() + static_cast<std::ptrdiff_t>(insert_at),
                         W32RegKey(path));
        file.key_index.stale = true; // positions behind it moved
        return file.keys[insert_at];
      });
}

void w32_regfile_set_value(W32RegKey &key, const std::string &name, DWORD type, const BYTE *data,
                           size_t size) {
  W32RegValue *v = w32_regfile_find_value(key, name);
  if (v == nullptr) {
    key.values.push_back(W32RegValue{name, type, {}});
    v = &key.values.back();
  }
  v->type = type;
  v->data.assign(data, data + size);
}

bool w32_regfile_delete_value(W32RegKey &key, const std::string &name) {
  long at = find_value_at(key, name);
  if (at < 0) {
    return false;
  }
  // Erasing shifts the later values, so the value index is rebuilt on the next lookup past the
  // threshold.
  key.values.erase(key.values.begin() + at);
  key.value_index.stale = true;
  return true;
}
