// Helpers of the installer tests: scratch directories, registry files made
// and read through our Win32 layer, and timing data files.
#ifndef INSTALL_TEST_UTIL_H
#define INSTALL_TEST_UTIL_H

#include "w32_layer.h"

#include "../scratch_dir.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace insttest {

const char kDriverKey[] = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

// The kit under test (both kits build the installer tests) and the name
// its installer gives the CRT timing record.
#ifdef INSTALL_UNATTENDED
const bool kUnattended = true;
const char kCrtTiming[] = "CrtTiming";
#else
const bool kUnattended = false;
const char kCrtTiming[] = "Crttiming";
#endif

inline std::string SourcePath(const std::string &rel) {
  return std::string(KRAND_SOURCE_DIR) + "/" + rel;
}

using ::ReadFile;
using ::WriteFile;

// A scratch directory, removed with its files at the end of the test.
class TempDir : public ScratchDir {
public:
  TempDir() : ScratchDir("install_test") {}
};

inline std::vector<BYTE> Dword(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}

inline std::vector<BYTE> Sz(const std::string &s) {
  std::vector<BYTE> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

inline DWORD DwordAt(const std::vector<BYTE> &b, size_t offset) {
  return static_cast<DWORD>(b.at(offset)) | (static_cast<DWORD>(b.at(offset + 1)) << 8) |
         (static_cast<DWORD>(b.at(offset + 2)) << 16) |
         (static_cast<DWORD>(b.at(offset + 3)) << 24);
}

struct Value {
  std::string name;
  DWORD type;
  std::vector<BYTE> data;
};

inline Value DwordValue(const std::string &name, DWORD v) {
  return {name, REG_DWORD, Dword(v)};
}
inline Value SzValue(const std::string &name, const std::string &s) {
  return {name, REG_SZ, Sz(s)};
}

// Points the layer at a registry file.
inline void UseRegistry(const std::string &path) {
  setenv("W32_REGISTRY", path.c_str(), 1);
}

// Creates (or extends) the registry file in use: the key below
// HKEY_LOCAL_MACHINE with the values, in order. Files made this way are
// in the layer's canonical form.
inline void PutKey(const std::string &path, const std::vector<Value> &values) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr))
      << path;
  for (const Value &v : values) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(),
                                            static_cast<DWORD>(v.data.size())))
        << v.name;
  }
  RegCloseKey(key);
}

// A value of the key in the registry file in use.
struct Read {
  bool found = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

inline Read ReadValue(const char *key_path, const std::string &name) {
  Read r;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return r;
  }
  std::vector<BYTE> buf(4096);
  DWORD size = static_cast<DWORD>(buf.size());
  DWORD type = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, buf.data(), &size) == ERROR_SUCCESS) {
    r.found = true;
    r.type = type;
    r.data.assign(buf.begin(), buf.begin() + size);
  }
  RegCloseKey(key);
  return r;
}

inline Read DriverValue(const std::string &name) {
  return ReadValue(kDriverKey, name);
}

// Expects a REG_DWORD value of the driver key.
inline void ExpectDword(const std::string &name, DWORD expected) {
  Read r = DriverValue(name);
  ASSERT_TRUE(r.found) << name << " missing";
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), r.type) << name;
  ASSERT_EQ(4u, r.data.size()) << name;
  EXPECT_EQ(expected, DwordAt(r.data, 0)) << name;
}

// The default display mode values of the driver key.
inline std::vector<Value> DefaultMode(DWORD x, DWORD y, DWORD hz) {
  return {DwordValue("DefaultSettings.XResolution", x),
          DwordValue("DefaultSettings.YResolution", y), DwordValue("DefaultSettings.VRefresh", hz)};
}

// One timing section of a data file. The horizontal and vertical values
// besides the active display and the line rate are fixed and distinct, so
// that a decoded record shows each field in its place.
inline std::string TimingSection(const std::string &ref, const std::string &hdr, DWORD had,
                                 DWORD vad, const std::string &vlr,
                                 const std::string &hp = "negative",
                                 const std::string &vp = "positive") {
  std::ostringstream s;
  s << "[" << ref << "]\n"
    << "hdr=" << hdr << "\n"
    << "hsp=96\nhbp=48\nhad=" << had << "\nhfp=16\nhco=3\n"
    << "hp=" << hp << "\n"
    << "vlr=" << vlr << "\n"
    << "vsp=2\nvbp=33\nvad=" << vad << "\nvfp=10\nvco=5\n"
    << "vp=" << vp << "\n\n";
  return s.str();
}

} // namespace insttest

#endif
