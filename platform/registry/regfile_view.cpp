// The store's view of a REGEDIT4 file (W32RegText): the file's own bytes
// and an index of its sections, a section parsed into its key only when a
// call needs it, and written back by copying every untouched section.
#include "reg_names.h"
#include "regfile_internal.h"

#include <algorithm>
#include <memory>

using namespace w32_regfile_internal;

namespace {

// Values of one section's bytes into a key; its "[" line is skipped.
struct KeySink {
  W32RegKey *key;
  void reserve(size_t) {}
  void section(std::string_view, size_t, bool) {}
  void value(W32RegValue &v, size_t, size_t) { store_value(*key, v); }
};

std::string_view text_path(const W32RegText &t, size_t id) {
  const W32RegText::Section &s = t.sections[id];
  if (s.key != 0) {
    return t.keys[s.key - 1]->path;
  }
  return std::string_view(t.bytes.data() + s.path_at, s.path_length);
}

// Indexes the store's view, and finds which sections are written exactly
// as their bytes stand: the "[path]" line, each value as the model writes
// it, and one blank line, with nothing between, no name twice and the
// path nowhere else.
struct TextSink {
  explicit TextSink(W32RegText *text) : t(text), bytes(text->bytes.data()) {}
  W32RegText *t;
  const char *bytes;
  bool in_section = false;
  size_t cursor = 0;              // end of the canonical text so far
  std::vector<std::string> names; // of the current section, while few
  std::string scratch;

  void reserve(size_t sections) {
    t->sections.reserve(sections);
    t->order.reserve(sections);
    index_reserve(t->key_index, sections);
  }

  // Closes the section being read at offset at.
  void close(size_t at) {
    if (!in_section) {
      return;
    }
    W32RegText::Section &s = t->sections.back();
    s.end = static_cast<uint32_t>(at);
    s.canonical =
        s.canonical && cursor + 2 == at && bytes[cursor] == '\r' && bytes[cursor + 1] == '\n';
  }

  void section(std::string_view path, size_t at, bool exact) {
    close(at);
    in_section = true;
    W32RegText::Section s;
    s.begin = static_cast<uint32_t>(at);
    s.path_at = static_cast<uint32_t>(path.data() - bytes);
    s.path_length = static_cast<uint32_t>(path.size());
    s.canonical = exact;
    t->sections.push_back(s);
    cursor = at + path.size() + 4;
    names.resize(0);
  }

  void value(const W32RegValue &v, size_t at, size_t after) {
    W32RegText::Section &s = t->sections.back();
    if (!s.canonical) {
      return;
    }
    // A name seen before merges; past a few names, the key is parsed.
    bool canonical = at == cursor && names.size() < kValueIndexFrom;
    for (size_t i = 0; canonical && i < names.size(); ++i) {
      canonical = !w32_regfile_same_name(names[i], v.name);
    }
    if (canonical) {
      scratch.clear();
      append_value(scratch, v);
      canonical =
          scratch.size() == after - at && std::memcmp(scratch.data(), bytes + at, after - at) == 0;
    }
    if (!canonical) {
      s.canonical = false;
      return;
    }
    names.push_back(v.name);
    cursor = after;
  }
};

// Indexes the sections as read, in order: a section whose path came before
// becomes a repeat of the first, merged into it, and is written nowhere.
// Each lookup misses the cache, so the slots of the sections a few places
// ahead are fetched while this one is looked up.
void index_sections(W32RegText &t) {
  const size_t ahead = 8;
  size_t count = t.sections.size();
  std::vector<uint64_t> hashes(2 * count);
  for (size_t id = 0; id < count; ++id) {
    std::string_view path = text_path(t, id);
    size_t cut = path.rfind('\\');
    hashes[2 * id] = fold_hash(path.data(), path.size());
    hashes[2 * id + 1] = cut == std::string_view::npos ? 0 : fold_hash(path.data(), cut);
  }
  auto name_of = [&t](size_t k) { return text_path(t, k); };
  for (size_t id = 0; id < count; ++id) {
    if (id + ahead < count) {
      const W32RegNameIndex &keys = t.key_index, &implied = t.implied_index;
      __builtin_prefetch(&keys.slots[hashes[2 * (id + ahead)] & (keys.slots.size() - 1)]);
      if (!implied.slots.empty()) {
        __builtin_prefetch(
            &implied.slots[hashes[2 * (id + ahead) + 1] & (implied.slots.size() - 1)]);
      }
    }
    std::string_view path = text_path(t, id);
    long first = index_find(t.key_index, path.data(), path.size(), hashes[2 * id], name_of);
    if (first < 0) {
      index_path(t.key_index, t.implied_index, id, path, hashes[2 * id], name_of,
                 hashes[2 * id + 1]);
      t.order.push_back(static_cast<uint32_t>(id));
      continue;
    }
    W32RegText::Section &s = t.sections[static_cast<size_t>(first)];
    s.canonical = false;
    t.repeats.push_back(W32RegText::Repeat{t.sections[id].begin, t.sections[id].end, 0});
    uint32_t added = static_cast<uint32_t>(t.repeats.size());
    if (s.last_more != 0) {
      t.repeats[s.last_more - 1].more = added;
    } else {
      s.more = added;
    }
    s.last_more = added;
  }
}

// The section's key, parsed from its bytes and those of its repeats the
// first time it is needed.
W32RegKey &text_key(W32RegText &t, size_t id) {
  if (t.sections[id].key == 0) {
    const W32RegText::Section s = t.sections[id];
    auto key = std::make_unique<W32RegKey>(std::string(text_path(t, id)));
    KeySink sink{key.get()};
    Parser(t.bytes.data() + s.begin, s.end - s.begin, nullptr).body(sink);
    for (uint32_t r = s.more; r != 0; r = t.repeats[r - 1].more) {
      const W32RegText::Repeat &rep = t.repeats[r - 1];
      Parser(t.bytes.data() + rep.begin, rep.end - rep.begin, nullptr).body(sink);
    }
    t.keys.push_back(std::move(key));
    t.sections[id].key = static_cast<uint32_t>(t.keys.size());
  }
  return *t.keys[t.sections[id].key - 1];
}

long text_find(const W32RegText &t, const std::string &path) {
  return index_find(t.key_index, path.data(), path.size(), fold_hash(path.data(), path.size()),
                    [&t](size_t k) { return text_path(t, k); });
}

} // namespace

bool w32_regfile_parse(std::string bytes, W32RegText *out, W32RegParseError *error) {
  *out = W32RegText();
  out->bytes = std::move(bytes);
  TextSink sink(out);
  Parser parser(out->bytes.data(), out->bytes.size(), error);
  if (!parser.run(&out->header, sink)) {
    return false;
  }
  sink.close(out->bytes.size());
  index_sections(*out);
  // What cannot be copied as it stands is parsed now.
  for (size_t id = 0; id < out->sections.size(); ++id) {
    if (!out->sections[id].canonical) {
      text_key(*out, id);
    }
  }
  return true;
}

bool w32_regfile_write(const W32RegText &file,
                       const std::function<bool(const char *, size_t)> &put) {
  std::string text = file.header + "\r\n\r\n";
  if (!put(text.data(), text.size())) {
    return false;
  }
  // Sections copied as they stand that follow each other in the file go
  // out as one piece.
  size_t from = 0, to = 0;
  for (uint32_t id : file.order) {
    const W32RegText::Section &s = file.sections[id];
    if (s.key == 0 && to == s.begin && to != from) {
      to = s.end;
      continue;
    }
    if (to != from && !put(file.bytes.data() + from, to - from)) {
      return false;
    }
    from = to = 0;
    if (s.key == 0) {
      from = s.begin;
      to = s.end;
      continue;
    }
    text.clear();
    append_key(text, *file.keys[s.key - 1]);
    if (!put(text.data(), text.size())) {
      return false;
    }
  }
  return to == from || put(file.bytes.data() + from, to - from);
}

std::string w32_regfile_serialize(const W32RegText &file) {
  std::string out;
  out.reserve(file.bytes.size() + 64);
  w32_regfile_write(file, [&out](const char *p, size_t n) {
    out.append(p, n);
    return true;
  });
  return out;
}

W32RegKey *w32_regfile_find_key(W32RegText &file, const std::string &path) {
  long id = text_find(file, path);
  return id < 0 ? nullptr : &text_key(file, static_cast<size_t>(id));
}

bool w32_regfile_key_exists(const W32RegText &file, const std::string &path) {
  return path_known(file.key_index, file.implied_index, path,
                    [&file](size_t k) { return text_path(file, k); });
}

W32RegKey &w32_regfile_add_key(W32RegText &file, const std::string &path, bool *created) {
  return add_key_to(
      file, path, created, [&file, &path](bool existed, const std::string &parent) -> W32RegKey & {
        size_t insert_at = insert_position(
            file.order.size(), [&file](size_t i) { return text_path(file, file.order[i]); }, path,
            existed, parent);
        // Ids stay as they are: only the order moves.
        file.keys.push_back(std::make_unique<W32RegKey>(path));
        W32RegText::Section s;
        s.key = static_cast<uint32_t>(file.keys.size());
        size_t id = file.sections.size();
        file.sections.push_back(s);
        index_path(file.key_index, file.implied_index, id, path,
                   fold_hash(path.data(), path.size()),
                   [&file](size_t k) { return text_path(file, k); });
        file.order.insert(file.order.begin() + static_cast<std::ptrdiff_t>(insert_at),
                          static_cast<uint32_t>(id));
        return *file.keys.back();
      });
}

std::vector<std::string> w32_regfile_subkeys(const W32RegText &file, const std::string &path) {
  std::vector<std::string> names;
  std::vector<std::string> folded; // as Windows compares names, to take each once
  for (uint32_t id : file.order) {
    std::string_view p = text_path(file, id);
    if (!path_starts_with(p, path)) {
      continue;
    }
    std::string_view rest = p.substr(path.size() + 1);
    std::string name(rest.substr(0, rest.find('\\')));
    std::string fold;
    for (char c : name) {
      fold += static_cast<char>(w32_cp1252_fold(static_cast<unsigned char>(c)));
    }
    if (std::find(folded.begin(), folded.end(), fold) == folded.end()) {
      folded.push_back(std::move(fold));
      names.push_back(std::move(name));
    }
  }
  return names;
}
