// The resource scripts built into the program, and the dialog a
// DialogBoxParamA template argument names.
#include "rc_resources.h"
#include "rc_reader.h"

namespace {

// Built on first use inside the function, so a static object in another source file that registers
// before main still finds the vector constructed. Each element is one script followed by the files
// it includes with quotes.
std::vector<std::vector<RcSource>> &registered() {
  static std::vector<std::vector<RcSource>> scripts;
  return scripts;
}

} // namespace

void w32_register_resources(const W32ResourceFile *files, std::size_t count) {
  std::vector<RcSource> script;
  for (std::size_t i = 0; i < count; ++i) {
    RcSource s;
    s.name = files[i].name;
    // Copies exactly size bytes, so the data need not end in a NUL and may hold any byte.
    s.text.assign(reinterpret_cast<const char *>(files[i].data), files[i].size);
    script.push_back(s);
  }
  if (!script.empty()) {
    registered().push_back(script);
  }
}

bool rc_find_dialog(LPCSTR template_name, RcDialog *dialog, std::string *error) {
  if (template_name == nullptr) {
    *error = "no template name";
    return false;
  }
  // A pointer value with no bit set above the low 16 is an ordinal, so MAKEINTRESOURCEA(101)
  // searches for dialog 101.
  bool by_number = IS_INTRESOURCE(template_name);
  int number = static_cast<int>(reinterpret_cast<ULONG_PTR>(template_name));
  std::string wanted = by_number ? std::string() : rc_upper(template_name);
  // Every script is parsed again on each call, in registration order. The first match wins, and a
  // script that fails to parse ends the search with its error.
  for (const std::vector<RcSource> &script : registered()) {
    std::vector<RcDialog> dialogs;
    if (!rc_parse(script, &dialogs, error)) {
      return false;
    }
    for (const RcDialog &d : dialogs) {
      // A name matches only dialogs with a negative ordinal, and it is compared exactly against
      // the upper-cased name.
      if (by_number ? d.ordinal == number : (d.ordinal < 0 && d.name == wanted)) {
        *dialog = d;
        return true;
      }
    }
  }
  *error = by_number ? "no dialog numbered " + std::to_string(number)
                     : "no dialog named " + std::string(template_name);
  return false;
}
