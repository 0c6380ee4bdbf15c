// The large value that the crash test's writer sets together with its
// counter: big enough that a file written in pieces would show it.
#ifndef STRESS_BLOB_H
#define STRESS_BLOB_H

#include "w32_layer.h"

#include <vector>

namespace stress {

const std::size_t kBlobSize = 4096;

inline std::vector<BYTE> Blob(DWORD i) {
  std::vector<BYTE> b(kBlobSize);
  for (std::size_t k = 0; k < b.size(); ++k) {
    b[k] = static_cast<BYTE>((i * 131u + k * 7u) & 0xFFu);
  }
  return b;
}

} // namespace stress

#endif
