// Included before one variant of the library is compiled into its own
// namespace (see kit.h): every standard and system header that the library's
// modules use must be in place first, so that their own includes of them are
// empty and nothing of the standard library lands inside the namespace.
#ifndef RESDAT_KIT_PRELUDE_H
#define RESDAT_KIT_PRELUDE_H

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#endif
