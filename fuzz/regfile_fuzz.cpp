// Fuzz target of the registry file format of our Win32 layer: bytes in,
// parse; a file that parses must serialize, parse again to the same keys,
// values and types, and serialize again to the same bytes. Keys and values
// that repeat must have merged.
//
// After a NUL byte and "OPS", the rest of the input is a list of changes
// made through the model's calls, as the registry calls make them: records
// of an operation byte, a length byte and that many bytes (a key path below
// HKEY_LOCAL_MACHINE, or a value name, "=" and the data). Whatever the
// calls accept must be written so that it reads back the same.
//
// The store's view of the same bytes (W32RegText) must parse or fail
// alike, take the same changes, and write the same bytes as the model,
// before and after every section of it has been read.
#include "fuzz_util.h"

#include "w32_regfile.h"

#include <cstring>
#include <string>

namespace {

bool SameModel(const W32RegFile &a, const W32RegFile &b) {
  if (a.header != b.header || a.keys.size() != b.keys.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    const W32RegKey &ka = a.keys[i];
    const W32RegKey &kb = b.keys[i];
    if (ka.path != kb.path || ka.values.size() != kb.values.size()) {
      return false;
    }
    for (std::size_t k = 0; k < ka.values.size(); ++k) {
      const W32RegValue &va = ka.values[k];
      const W32RegValue &vb = kb.values[k];
      if (va.name != vb.name || va.type != vb.type || va.data != vb.data) {
        return false;
      }
    }
  }
  return true;
}

bool NoRepeats(const W32RegFile &f) {
  for (std::size_t i = 0; i < f.keys.size(); ++i) {
    for (std::size_t j = i + 1; j < f.keys.size(); ++j) {
      if (w32_regfile_same_name(f.keys[i].path, f.keys[j].path)) {
        return false;
      }
    }
    const auto &values = f.keys[i].values;
    for (std::size_t a = 0; a < values.size(); ++a) {
      for (std::size_t b = a + 1; b < values.size(); ++b) {
        if (w32_regfile_same_name(values[a].name, values[b].name)) {
          return false;
        }
      }
    }
  }
  return true;
}

// The changes of the OPS part, each only where the registry calls would
// allow it.
void ApplyChanges(W32RegFile &file, W32RegText &text, const uint8_t *p, const uint8_t *end) {
  while (end - p >= 2) {
    uint8_t op = p[0];
    std::size_t len = p[1];
    p += 2;
    if (static_cast<std::size_t>(end - p) < len) {
      len = static_cast<std::size_t>(end - p);
    }
    std::string arg(reinterpret_cast<const char *>(p), len);
    p += len;
    if (op % 3 == 0) {
      std::string path = "HKEY_LOCAL_MACHINE\\" + arg;
      if (w32_regfile_path_ok(path)) {
        bool created = false, text_created = false;
        w32_regfile_add_key(file, path, &created);
        w32_regfile_add_key(text, path, &text_created);
        FUZZ_CHECK(created == text_created);
        FUZZ_CHECK(w32_regfile_find_key(file, path) != nullptr);
        FUZZ_CHECK(w32_regfile_key_exists(file, path));
        FUZZ_CHECK(w32_regfile_key_exists(text, path));
        std::string parent = path.substr(0, path.rfind('\\'));
        FUZZ_CHECK(w32_regfile_key_exists(file, parent) == w32_regfile_key_exists(text, parent));
      }
      continue;
    }
    if (file.keys.empty()) {
      continue;
    }
    W32RegKey &key = file.keys[(op / 3) % file.keys.size()];
    W32RegKey *text_key = w32_regfile_find_key(text, key.path);
    FUZZ_CHECK(text_key != nullptr);
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    if (!w32_regfile_name_ok(name)) {
      continue;
    }
    if (op % 3 == 1) {
      std::string bytes = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
      static const DWORD kTypes[] = {REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_NONE, 0x1234};
      DWORD type = kTypes[(op / 7) % (sizeof kTypes / sizeof kTypes[0])];
      w32_regfile_set_value(key, name, type, reinterpret_cast<const BYTE *>(bytes.data()),
                            bytes.size());
      w32_regfile_set_value(*text_key, name, type, reinterpret_cast<const BYTE *>(bytes.data()),
                            bytes.size());
      W32RegValue *v = w32_regfile_find_value(key, name);
      FUZZ_CHECK(v != nullptr && v->type == type &&
                 std::string(v->data.begin(), v->data.end()) == bytes);
    } else {
      bool had = w32_regfile_find_value(key, name) != nullptr;
      FUZZ_CHECK(w32_regfile_delete_value(key, name) == had);
      FUZZ_CHECK(w32_regfile_delete_value(*text_key, name) == had);
      FUZZ_CHECK(w32_regfile_find_value(key, name) == nullptr);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  static const char kMarker[] = {'\0', 'O', 'P', 'S'};
  const uint8_t *end = data + size;
  const uint8_t *ops = end;
  for (std::size_t i = 0; i + sizeof kMarker <= size; ++i) {
    if (std::memcmp(data + i, kMarker, sizeof kMarker) == 0) {
      ops = data + i;
      break;
    }
  }
  W32RegFile first;
  W32RegParseError error{0, {}};
  const char *file_bytes = reinterpret_cast<const char *>(data);
  std::size_t file_size = static_cast<std::size_t>(ops - data);
  bool parsed = w32_regfile_parse(file_bytes, file_size, &first, &error);
  W32RegText text;
  W32RegParseError text_error{0, {}};
  FUZZ_CHECK(w32_regfile_parse(std::string(file_bytes, file_size), &text, &text_error) == parsed);
  FUZZ_CHECK(text_error.line == error.line && text_error.message == error.message);
  if (!parsed) {
    FUZZ_CHECK(error.line >= 1 && !error.message.empty());
    return 0;
  }
  FUZZ_CHECK(NoRepeats(first));
  if (ops != end) {
    ApplyChanges(first, text, ops + sizeof kMarker, end);
    FUZZ_CHECK(NoRepeats(first));
  }
  std::string bytes = w32_regfile_serialize(first);
  FUZZ_CHECK(w32_regfile_serialize(text) == bytes);
  for (const W32RegKey &key : first.keys) {
    W32RegKey *text_key = w32_regfile_find_key(text, key.path);
    FUZZ_CHECK(text_key != nullptr && text_key->path == key.path);
  }
  FUZZ_CHECK(w32_regfile_serialize(text) == bytes);
  W32RegFile second;
  W32RegParseError error2{0, {}};
  bool reparsed = w32_regfile_parse(bytes.data(), bytes.size(), &second, &error2);
  if (!reparsed) {
    std::fprintf(stderr, "written file fails at line %zu: %s\n", error2.line,
                 error2.message.c_str());
  }
  FUZZ_CHECK(reparsed);
  FUZZ_CHECK(SameModel(first, second));
  FUZZ_CHECK(w32_regfile_serialize(second) == bytes);
  return 0;
}
