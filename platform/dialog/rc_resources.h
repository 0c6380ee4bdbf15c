// The resource scripts built into a program (see platform/resources.cmake).
// The generated source of each program registers its script, and the
// headers the script includes with quotes, before main runs.
#ifndef W32_RC_RESOURCES_H
#define W32_RC_RESOURCES_H

#include <cstddef>

struct W32ResourceFile {
  const char *name; // as the script names it; the first file is the script
  const unsigned char *data;
  std::size_t size;
};

void w32_register_resources(const W32ResourceFile *files, std::size_t count);

#endif
