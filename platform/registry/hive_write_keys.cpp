// Keys added by our own hive writer: their records, their values, and
// their places in the parent's subkey list, sorted as Windows sorts names,
// in lf lists (the first four characters) before format 1.5 and lh lists
// (Windows' hash of the name) from 1.5 on.
#include "hive_cells.h"
#include "hive_read.h"
#include "hive_write.h"
#include "reg_names.h"

#include <algorithm>
#include <vector>

using namespace hive_cells;

namespace {

using regf::le16;
using regf::le32;

// The second half of an lf or lh entry: the name's hash (lh), or its first
// four characters (lf), as Windows writes them: a character beyond one
// byte leaves the hint empty from there.
std::string entry_tail(bool lh, const std::u16string &name) {
  if (lh) {
    return le(w32_lh_hash(name));
  }
  std::string hint(4, '\0');
  for (size_t i = 0; i < 4 && i < name.size() && name[i] <= 0xff; ++i) {
    hint[i] = static_cast<char>(name[i]);
  }
  return hint;
}

// One subkey in a list being written.
struct Entry {
  off_t nk;
  std::u16string name;
  size_t leaf; // which leaf of the list holds it
};

// A leaf (lf, lh or li) of ENTRIES, of kind KIND.
std::string leaf_of(const char *kind, const std::vector<const Entry *> &entries) {
  bool li = kind[1] == 'i', lh = kind[1] == 'h';
  std::string out = std::string(kind, 2) + le16s(static_cast<uint32_t>(entries.size()));
  for (const Entry *e : entries) {
    out += le(rel(e->nk));
    if (!li) {
      out += entry_tail(lh, e->name);
    }
  }
  return out;
}

} // namespace

// The values of a new key at NK: their records and list.
bool Writer::values_of_new(const std::vector<RawValue> &values, off_t nk) {
  if (values.empty()) {
    return true;
  }
  std::string list;
  uint32_t max_name = 0, max_data = 0;
  for (const RawValue &v : values) {
    off_t vk;
    if (!new_value(v, &vk)) {
      return false;
    }
    list += le(rel(vk));
    max_name =
        std::max<uint32_t>(max_name, static_cast<uint32_t>(2 * w32_name_units(v.name).size()));
    max_data = std::max<uint32_t>(max_data, static_cast<uint32_t>(v.data.size()));
  }
  off_t at = add_cell(list);
  set_new(nk, 0x28, le(static_cast<uint32_t>(values.size())) + le(rel(at)));
  set_new(nk, 0x40, le(max_name) + le(max_data));
  return true;
}

// A new key below PARENT, with its values and subkeys; *count grows by the
// keys made (each a reference to the security record they share).
bool Writer::new_key(const NewKey &k, off_t parent, uint32_t security, off_t *nk, size_t *count) {
  std::u16string units = w32_name_units(k.name);
  bool compressed;
  std::string name = stored_name(units, &compressed);
  if (units.empty() || units.size() > 255) {
    return false;
  }
  // Signature, flags (0x20: an 8-bit name), last write, spare, parent,
  // subkeys (and volatile ones) and their lists, values and their list,
  // security, class, the largest subkey name, class, value name and data,
  // spare, the lengths of name and class, the name.
  std::string rec = "nk" + le16s(compressed ? 0x20 : 0) + le64(now_) + le(0) + le(rel(parent)) +
                    le(0) + le(0) + le(kNone) + le(kNone) + le(0) + le(kNone) + le(security) +
                    le(kNone) + le(0) + le(0) + le(0) + le(0) + le(0) +
                    le16s(static_cast<uint32_t>(name.size())) + le16s(0) + name;
  *nk = add_cell(rec);
  ++*count;
  if (k.values != nullptr && !values_of_new(*k.values, *nk)) {
    return false;
  }
  if (k.subkeys.empty()) {
    return true;
  }
  std::vector<Entry> subs;
  uint32_t max_sub = 0;
  for (const NewKey &s : k.subkeys) {
    Entry e;
    e.name = w32_name_units(s.name);
    e.leaf = 0;
    if (!new_key(s, *nk, security, &e.nk, count)) {
      return false;
    }
    max_sub = std::max<uint32_t>(max_sub, static_cast<uint32_t>(2 * e.name.size()));
    subs.push_back(std::move(e));
  }
  std::sort(subs.begin(), subs.end(),
            [](const Entry &a, const Entry &b) { return w32_compare_names(a.name, b.name) < 0; });
  std::vector<const Entry *> all;
  for (const Entry &e : subs) {
    all.push_back(&e);
  }
  off_t list = add_cell(leaf_of(minor_ >= regf::kMinorHashLeaf ? "lh" : "lf", all));
  set_new(*nk, 0x18, le(static_cast<uint32_t>(subs.size())));
  set_new(*nk, 0x20, le(rel(list)));
  set_new(*nk, 0x38, le(max_sub));
  return true;
}

bool Writer::add(const NewKeys &n) {
  off_t p = static_cast<off_t>(n.parent);
  unsigned char rec[0x50];
  // The parent's record may also have its values written (other fields).
  if (!is_cell(map_, map_size_, p, end_, sizeof rec) || !get(rec, sizeof rec, p) || rec[4] != 'n' ||
      rec[5] != 'k') {
    return false;
  }
  uint32_t count = le32(rec + 0x18);
  uint32_t list_off = le32(rec + 0x20);
  uint32_t security = le32(rec + 0x30);
  off_t sk = 0x1000 + static_cast<off_t>(security);
  unsigned char skrec[0x14];
  auto known = std::find_if(sk_refs_.begin(), sk_refs_.end(),
                            [&](const std::pair<off_t, uint32_t> &r) { return r.first == sk; });
  if (known == sk_refs_.end()) {
    if (!is_cell(map_, map_size_, sk, end_, sizeof skrec) || !once(sk) ||
        !get(skrec, sizeof skrec, sk) || skrec[4] != 's' || skrec[5] != 'k') {
      return false;
    }
    sk_refs_.emplace_back(sk, 0);
    known = sk_refs_.end() - 1;
  }

  // The subkeys there are, leaf by leaf (an ri list holds leaves).
  std::vector<Entry> entries;
  std::vector<off_t> leaves;
  std::vector<std::string> kinds;
  off_t ri = 0;
  if (count > 0) {
    off_t list = 0x1000 + static_cast<off_t>(list_off);
    unsigned char head[8];
    if (!is_cell(map_, map_size_, list, end_, 4) || !once(list) || !get(head, 8, list)) {
      return false;
    }
    if (head[4] == 'r' && head[5] == 'i') {
      uint32_t n_leaves = le16(head + 6);
      std::vector<unsigned char> offs(4 * n_leaves);
      if (n_leaves == 0 || !is_cell(map_, map_size_, list, end_, 4 + offs.size()) ||
          !get(offs.data(), offs.size(), list + 8)) {
        return false;
      }
      ri = list;
      for (uint32_t i = 0; i < n_leaves; ++i) {
        off_t leaf = 0x1000 + static_cast<off_t>(le32(&offs[4 * i]));
        if (!is_cell(map_, map_size_, leaf, end_, 4) || !once(leaf)) {
          return false;
        }
        leaves.push_back(leaf);
      }
    } else {
      leaves.push_back(list);
    }
    for (size_t l = 0; l < leaves.size(); ++l) {
      unsigned char lh[8];
      if (!get(lh, 8, leaves[l]) || lh[4] != 'l' ||
          (lh[5] != 'f' && lh[5] != 'h' && lh[5] != 'i')) {
        return false;
      }
      size_t step = lh[5] == 'i' ? 4 : 8;
      uint32_t n_entries = le16(lh + 6);
      std::vector<unsigned char> raw(step * n_entries);
      if (!is_cell(map_, map_size_, leaves[l], end_, static_cast<uint32_t>(4 + raw.size())) ||
          !get(raw.data(), raw.size(), leaves[l] + 8)) {
        return false;
      }
      kinds.push_back(std::string(reinterpret_cast<char *>(lh + 4), 2));
      for (uint32_t i = 0; i < n_entries; ++i) {
        Entry e;
        e.nk = 0x1000 + static_cast<off_t>(le32(&raw[step * i]));
        e.leaf = l;
        std::string name;
        if (!hive_file_node_name(h_, static_cast<size_t>(e.nk), &name)) {
          return false;
        }
        e.name = w32_name_units(name);
        entries.push_back(std::move(e));
      }
    }
    if (entries.size() != count) {
      return false;
    }
  } else {
    leaves.push_back(0);
    kinds.push_back(minor_ >= regf::kMinorHashLeaf ? "lh" : "lf");
  }

  // Each new key where it sorts, in the leaf of the key before it.
  uint32_t max_sub = le32(rec + 0x38);
  size_t made = 0;
  std::vector<bool> changed(leaves.size(), false);
  for (const NewKey &k : n.keys) {
    Entry e;
    e.name = w32_name_units(k.name);
    size_t at = 0;
    while (at < entries.size() && w32_compare_names(entries[at].name, e.name) < 0) {
      ++at;
    }
    if (at < entries.size() && w32_compare_names(entries[at].name, e.name) == 0) {
      return false; // there already
    }
    e.leaf = at > 0 ? entries[at - 1].leaf : entries.empty() ? 0 : entries[0].leaf;
    if (!new_key(k, p, security, &e.nk, &made)) {
      return false;
    }
    changed[e.leaf] = true;
    uint32_t len = static_cast<uint32_t>(2 * e.name.size());
    if (len > (max_sub & 0xffff)) {
      max_sub = (max_sub & 0xffff0000u) | len;
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
  }
  known->second += static_cast<uint32_t>(made);

  // The leaves that changed, written anew in their kind (lf where an lh
  // would be in a hive older than 1.5); the old ones given back.
  for (size_t l = 0; l < leaves.size(); ++l) {
    if (!changed[l]) {
      continue;
    }
    std::vector<const Entry *> in;
    for (const Entry &e : entries) {
      if (e.leaf == l) {
        in.push_back(&e);
      }
    }
    if (in.size() > 0xffff) {
      return false;
    }
    std::string kind = kinds[l] == "lh" && minor_ < regf::kMinorHashLeaf ? "lf" : kinds[l];
    off_t leaf = add_cell(leaf_of(kind.c_str(), in));
    if (leaves[l] != 0 && !free_cell(leaves[l])) {
      return false;
    }
    if (ri != 0) {
      patch(ri + 8 + 4 * static_cast<off_t>(l), le(rel(leaf)));
    } else {
      list_off = rel(leaf);
    }
  }
  patch(p + 8, le64(now_));
  patch(p + 0x18, le(static_cast<uint32_t>(count + n.keys.size())));
  patch(p + 0x20, le(list_off));
  patch(p + 0x38, le(max_sub));
  return true;
}
