// Store errors wait here for the registry calls to print them.
#include "store_errors.h"

#include <utility>

namespace {
// Per thread: the registry calls take them under their lock, and a
// program using a store directly (tests, fuzzing) has its own.
thread_local std::vector<W32StoreError> g_errors;
} // namespace

void w32_store_error(const char *store, const std::string &file, const std::string &text) {
  g_errors.push_back(W32StoreError{store, file, text});
}

std::vector<W32StoreError> w32_store_take_errors() {
  std::vector<W32StoreError> taken;
  taken.swap(g_errors);
  return taken;
}

std::string w32_store_error_line(const W32StoreError &e) {
  return std::string(e.store) + " " + e.file + ": " + e.text + "\n";
}
