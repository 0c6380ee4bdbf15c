// What went wrong in a store, kept until the registry calls print it, so
// that every store error reaches standard error from one place with one
// prefix naming the store ("registry file FILE: ..." or "hive FILE: ...").
#ifndef W32_STORE_ERRORS_H
#define W32_STORE_ERRORS_H

#include <string>
#include <vector>

struct W32StoreError {
  const char *store; // "registry file" or "hive"
  std::string file;  // as the user named it
  std::string text;  // what went wrong, without the prefix
};

inline constexpr char W32_STORE_REGFILE[] = "registry file";
inline constexpr char W32_STORE_HIVE[] = "hive";

// Keeps an error of this thread for the next w32_store_take_errors.
void w32_store_error(const char *store, const std::string &file, const std::string &text);

// The errors kept on this thread since the last call, oldest first.
std::vector<W32StoreError> w32_store_take_errors();

// The line w32_store_print_errors writes for e, newline included.
std::string w32_store_error_line(const W32StoreError &e);

#endif
