// What the last save did and where a key lives, for the installers'
// messages. Kept out of registry.cpp, which registers its query here at its
// first call, so that a program with registry calls of its own (the timing
// block fuzzer) can still link the rest of the layer.
#include "reg_store.h"
#include "w32_hooks.h"

#include <string>
#include <utility>

namespace {
W32SaveNote g_last_save;
W32KeyPlace (*g_key_place)(HKEY, const char *) = nullptr;
} // namespace

void w32_note_last_save(W32SaveNote note) {
  g_last_save = std::move(note);
}

void w32_set_key_place_query(W32KeyPlace (*query)(HKEY, const char *)) {
  g_key_place = query;
}

const W32SaveNote &w32_registry_last_save() {
  return g_last_save;
}

W32KeyPlace w32_registry_key_place(HKEY root, const char *sub_key) {
  if (g_key_place != nullptr) {
    return g_key_place(root, sub_key);
  }
  W32KeyPlace place; // no registry call has run yet
  place.path = sub_key == nullptr ? std::string() : std::string(sub_key);
  return place;
}
