// The system directory, wsprintfA and lstrlenA.
#include "data_dir.h"
#include "w32_hooks.h"
#include "w32_layer.h"
#include "winpath.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// wsprintfA never writes more than this, the NUL included.
const size_t kWsprintfLimit = 1024;

// Takes the first source that yields something: W32_SYSTEM_DIR when set and non-empty, then the
// system32 path found case-blind below the Windows folder, then system32 under the data directory.
// The result is empty only when all three give nothing.
std::string system_dir() {
  const char *env = std::getenv("W32_SYSTEM_DIR");
  if (env != nullptr && env[0] != '\0') {
    return env;
  }
  std::string windows = w32_windows_system_dir();
  if (!windows.empty()) {
    return windows;
  }
  std::string data = w32_data_dir();
  return data.empty() ? std::string() : data + "/system32";
}

// Output that stops quietly at the limit.
struct Out {
  char *buf;
  size_t len;
  // One byte is always kept for the terminating NUL, so at most 1023 characters are stored and
  // later ones are silently dropped. This keeps len below the limit, which the final
  // lpOut[out.len] write depends on.
  void put(char c) {
    if (len + 1 < kWsprintfLimit) {
      buf[len++] = c;
    }
  }
  void pad(size_t n, char c) {
    for (size_t i = 0; i < n; ++i) {
      put(c);
    }
  }
};

// One field: the digits or characters in body, padded to width.
void emit(Out &out, const char *prefix, const char *body, size_t body_len, size_t width, bool left,
          bool zero) {
  // fill is width less the prefix and body, or zero when they already fill it. Zeros go between
  // the prefix and the body, so the sign or 0x stays in front. Example: prefix "-", body "42",
  // width 6 and the zero flag give "-00042". Left alignment pads with spaces after the body and
  // overrides zero.
  size_t plen = std::strlen(prefix);
  size_t total = plen + body_len;
  size_t fill = width > total ? width - total : 0;
  if (!left && !zero) {
    out.pad(fill, ' ');
  }
  for (size_t i = 0; i < plen; ++i) {
    out.put(prefix[i]);
  }
  if (!left && zero) {
    out.pad(fill, '0');
  }
  for (size_t i = 0; i < body_len; ++i) {
    out.put(body[i]);
  }
  if (left) {
    out.pad(fill, ' ');
  }
}

size_t to_digits(char *buf, unsigned long long v, unsigned base, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[32];
  size_t n = 0;
  // The do-while makes zero produce the single digit "0". Digits come out least significant first
  // and are reversed into buf; 32 bytes of tmp hold the 20 digits of any 64-bit value.
  do {
    tmp[n++] = digits[v % base];
    v /= base;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) {
    buf[i] = tmp[n - 1 - i];
  }
  return n;
}

// A precision on an integer is its least number of digits.
size_t min_digits(char *digits, size_t n, bool has_precision, size_t precision) {
  const size_t room = 32; // digits[] holds 40; a precision beyond this is clipped
  if (!has_precision || precision <= n) {
    return n;
  }
  if (precision > room) {
    precision = room;
  }
  // Shifts the digits right and fills the front with zeros. Example: "7" with precision 3 becomes
  // "007". The clip to 32 keeps the result inside digits[40].
  std::memmove(digits + (precision - n), digits, n);
  std::memset(digits, '0', precision - n);
  return precision;
}

} // namespace

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  std::string dir = system_dir();
  if (dir.empty()) {
    return 0;
  }
  // needed counts the NUL. A null or short buffer gets that count back, while success returns the
  // length without it. Example: an 11-character folder needs 12 bytes and returns 11.
  UINT needed = static_cast<UINT>(dir.size() + 1);
  if (lpBuffer == nullptr || uSize < needed) {
    return needed;
  }
  std::memcpy(lpBuffer, dir.c_str(), needed);
  return needed - 1;
}

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

// Win32 wsprintfA: %[-][#][0][width][.precision][l|h]type, type one of
// c d i u x X s and %%. "l" means the 32-bit LONG of Win32, so it reads an
// int here as well. Floating point and '*' are not supported.
int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  if (lpOut == nullptr || lpFmt == nullptr) {
    return 0;
  }
  va_list ap;
  va_start(ap, lpFmt);
  Out out{lpOut, 0};
  for (const char *p = lpFmt; *p != '\0'; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    bool left = false, zero = false, alt = false;
    // Flags may come in any order and repeat; the first other character ends them.
    for (;; ++p) {
      if (*p == '-') {
        left = true;
      } else if (*p == '0') {
        zero = true;
      } else if (*p == '#') {
        alt = true;
      } else {
        break;
      }
    }
    size_t width = 0;
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + static_cast<size_t>(*p++ - '0');
    }
    bool has_precision = false;
    size_t precision = 0;
    if (*p == '.') {
      has_precision = true;
      ++p;
      while (*p >= '0' && *p <= '9') {
        precision = precision * 10 + static_cast<size_t>(*p++ - '0');
      }
    }
    if (*p == 'l' || *p == 'h') {
      ++p; // every integer is 32-bit in Win32
    }
    char digits[40];
    switch (*p) {
    case '\0':
      // Stepping back lets the loop's ++p land on the terminator and stop, instead of reading past
      // the end of the format.
      --p; // a lone '%' at the end prints nothing
      break;
    case 'c': {
      char c = static_cast<char>(va_arg(ap, int));
      emit(out, "", &c, 1, width, left, false);
      break;
    }
    case 's': {
      const char *s = va_arg(ap, const char *);
      if (s == nullptr) {
        s = "(null)";
      }
      size_t n = std::strlen(s);
      if (has_precision && precision < n) {
        n = precision;
      }
      emit(out, "", s, n, width, left, false);
      break;
    }
    case 'd':
    case 'i': {
      // Widening to long long before negating keeps the most negative value representable. For
      // example, -2147483648 yields a magnitude of 2147483648 through 0ull - v.
      long long v = static_cast<int32_t>(va_arg(ap, int));
      unsigned long long mag =
          v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      size_t n = to_digits(digits, mag, 10, false);
      n = min_digits(digits, n, has_precision, precision);
      // A precision turns off zero padding, so "%05.3d" of 7 pads with spaces to "  007".
      emit(out, v < 0 ? "-" : "", digits, n, width, left, zero && !has_precision);
      break;
    }
    case 'u': {
      unsigned long long v = static_cast<uint32_t>(va_arg(ap, unsigned int));
      size_t n = to_digits(digits, v, 10, false);
      n = min_digits(digits, n, has_precision, precision);
      emit(out, "", digits, n, width, left, zero && !has_precision);
      break;
    }
    case 'x':
    case 'X': {
      unsigned long long v = static_cast<uint32_t>(va_arg(ap, unsigned int));
      size_t n = to_digits(digits, v, 16, *p == 'X');
      n = min_digits(digits, n, has_precision, precision);
      // The prefix is given only to non-zero values: "%#x" prints 0 as "0" and 255 as "0xff".
      const char *prefix = alt && v != 0 ? (*p == 'X' ? "0X" : "0x") : "";
      emit(out, prefix, digits, n, width, left, zero && !has_precision);
      break;
    }
    default:
      out.put(*p); // "%%" and unknown types print the character
      break;
    }
  }
  va_end(ap);
  // Terminates right after the last stored character; the count returned excludes the NUL.
  lpOut[out.len] = '\0';
  return static_cast<int>(out.len);
}

// Names the source that system_dir would use, following its first two checks in the same order.
const char *w32_system_dir_origin() {
  const char *env = std::getenv("W32_SYSTEM_DIR");
  if (env != nullptr && env[0] != '\0') {
    return "W32_SYSTEM_DIR";
  }
  return w32_windows_dir().empty() ? "default" : "W32_WINDOWS_DIR";
}

// Backslashes become slashes before the case-blind lookup. A path outside the Windows folder comes
// back with only that change.
std::string w32_program_path(const char *path) {
  std::string p = path == nullptr ? std::string() : std::string(path);
  for (char &c : p) {
    if (c == '\\') {
      c = '/';
    }
  }
  return w32_windows_resolve(p);
}

// Applies the same slash conversion, then returns the walk's refusal text. The text is empty for
// an accepted path or one outside the Windows folder.
std::string w32_program_path_refused(const char *path) {
  std::string p = path == nullptr ? std::string() : std::string(path);
  for (char &c : p) {
    if (c == '\\') {
      c = '/';
    }
  }
  return w32_windows_refusal(p);
}

HINSTANCE w32_instance() {
  // Any unique non-null address will do; nothing looks inside it.
  static char instance;
  return reinterpret_cast<HINSTANCE>(&instance);
}
