// Writes the display driver's parameters into its registry key and encodes
// the CRT timing record of the default display mode. One source, two kits:
// INSTALL_UNATTENDED selects the unattended kit's value names and rules.
#include "update_registry.h"
#include "ascii.h"

#include "crt_record.h"
#include "install_notes.h"

#include "res_dat.h"

#include <cstdint>
#include <cstdio>

HKEY hKeyRoot = HKEY_LOCAL_MACHINE;
char szRegPath[260] = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";
char szMonitorSelect[256];
#ifdef INSTALL_UNATTENDED
DWORD membase;
DWORD memconfig;
#else
// The interactive kit's boards all sit at this address.
DWORD membase = 0xA0000000u;
#endif
DWORD memsize;
DWORD fontsize;
DWORD vref;

namespace {

#ifdef INSTALL_UNATTENDED
const char kBusTypeName[] = "BusType";
const char kMemBaseName[] = "MemBase";
const char kMemSizeName[] = "MemSize";
const char kMemConfigName[] = "MemConfig";
const char kFontSizeName[] = "FontSize";
const char kMonitorTypeName[] = "MonitorType";
const char kCrtTimingName[] = "CrtTiming";
const int kOpenFailLine = 405;
const int kUnattended = 1;
#else
const char kBusTypeName[] = "Bustype";
const char kMemBaseName[] = "Membase";
const char kMemSizeName[] = "Memsize";
const char kFontSizeName[] = "Fontsize";
const char kMonitorTypeName[] = "Monitortype";
const char kCrtTimingName[] = "Crttiming";
const int kOpenFailLine = 371;
const int kUnattended = 0;
#endif

const char kXResName[] = "DefaultSettings.XResolution";
const char kYResName[] = "DefaultSettings.YResolution";
const char kVRefreshName[] = "DefaultSettings.VRefresh";
const char kCaption[] = "Message";

// The first value of this run whose write failed; the user is told once,
// at the end, so that one bad value does not stop the others.
const char *failed_value;

// The first value this run wrote. The registry may keep writes until the
// key is closed; a close that fails lost all of them, and this one is
// named, as for a write that failed.
const char *first_value;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Equal without regard to the case of A to Z.
bool SameText(const char *a, const char *b) {
  return ascii_same_blind(a, b);
}

void PutDword(BYTE *out, DWORD v) {
  out[0] = static_cast<BYTE>(v & 0xFFu);
  out[1] = static_cast<BYTE>((v >> 8) & 0xFFu);
  out[2] = static_cast<BYTE>((v >> 16) & 0xFFu);
  out[3] = static_cast<BYTE>((v >> 24) & 0xFFu);
}

DWORD GetDword(const BYTE *in) {
  return static_cast<DWORD>(in[0]) | (static_cast<DWORD>(in[1]) << 8) |
         (static_cast<DWORD>(in[2]) << 16) | (static_cast<DWORD>(in[3]) << 24);
}

void SetValue(HKEY hKey, const char *name, DWORD type, const BYTE *data, DWORD size) {
  if (first_value == nullptr) {
    first_value = name;
  }
  if (RegSetValueExA(hKey, name, 0, type, data, size) != ERROR_SUCCESS && failed_value == nullptr) {
    failed_value = name;
  }
}

void SetDword(HKEY hKey, const char *name, DWORD value) {
  BYTE data[4];
  PutDword(data, value);
  SetValue(hKey, name, REG_DWORD, data, sizeof data);
}

// A 4-byte value of the key; anything else (missing, other size) fails.
bool QueryDword(HKEY hKey, const char *name, DWORD *value) {
  BYTE data[4];
  DWORD size = sizeof data;
  if (RegQueryValueExA(hKey, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS ||
      size != sizeof data) {
    return false;
  }
  *value = GetDword(data);
  return true;
}

// The digits of a block identifier; no digits, or more than 32 bits, never
// equal a resolution.
bool ReadResNumber(const char *text, const char **end, DWORD *value) {
  uint64_t v = 0;
  const char *p = text;
  while (IsDigit(*p)) {
    if (v <= UINT32_MAX) {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    ++p;
  }
  *end = p;
  if (p == text || v > UINT32_MAX) {
    return false;
  }
  *value = static_cast<DWORD>(v);
  return true;
}

// Whether a block identifier such as 640x480 names the default resolution.
bool IsDefaultResolution(const char *resid, DWORD xres, DWORD yres) {
  if (resid == nullptr) {
    return false;
  }
  const char *p = resid;
  DWORD width = 0;
  if (!ReadResNumber(p, &p, &width) || width != xres || *p == '\0') {
    return false;
  }
  ++p; // the x between the numbers
  DWORD height = 0;
  return ReadResNumber(p, &p, &height) && height == yres;
}

} // namespace

int WrTimingBlock(HKEY hKey, const char *resid, const char *timingblock) {
  (void)resid; // the encoding goes by position only
  DWORD timingvalue[CRT_RECORD_VALUES];
  if (ReadCrtRecord(timingblock, kUnattended, timingvalue) < CRT_RECORD_VALUES) {
    return 0; // a block without all fourteen values never matches
  }
  int result = 1;
  if (vref != 0 && timingvalue[CRT_VLR] != vref) {
#ifdef INSTALL_UNATTENDED
    result = 0; // still written: the last block of the resolution stays
#else
    return 0;
#endif
  }
  BYTE record[CRT_RECORD_VALUES * 4];
  for (int i = 0; i < CRT_RECORD_VALUES; ++i) {
    PutDword(record + 4 * i, timingvalue[i]);
  }
  SetValue(hKey, kCrtTimingName, REG_BINARY, record, sizeof record);
  return result;
}

int UpdateRegistry(HWND hDlg) {
  char cBuf[64];
  HKEY hKey = nullptr;
  LONG rc = RegOpenKeyExA(hKeyRoot, szRegPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &hKey);
  if (rc != ERROR_SUCCESS) {
    if (rc == ERROR_ACCESS_DENIED) {
      std::snprintf(cBuf, sizeof cBuf, "%s", "Error: Unable to open key. Access Denied.");
    } else {
      std::snprintf(cBuf, sizeof cBuf, "Error: Unable to open key\nRegOpenKey = %ld\nLine = %d",
                    static_cast<long>(rc), kOpenFailLine);
    }
    MessageBoxA(hDlg, cBuf, kCaption, MB_OK);
    NoteKeyUnopened(hKeyRoot, szRegPath, rc);
    return 0;
  }
  failed_value = nullptr;
  first_value = nullptr;

  const char *bus = GetBusType();
  if (bus != nullptr) {
    static const char *const kBusWords[] = {"OPTI", "VESA", "PCI"};
    for (DWORD i = 0; i < 3; ++i) {
      if (SameText(bus, kBusWords[i])) {
        SetDword(hKey, kBusTypeName, i + 1);
        break;
      }
    }
  }

  SetDword(hKey, kMemBaseName, membase);
  SetDword(hKey, kMemSizeName, memsize);
#ifdef INSTALL_UNATTENDED
  SetDword(hKey, kMemConfigName, memconfig);
#endif
  SetDword(hKey, kFontSizeName, fontsize);

  szMonitorSelect[sizeof szMonitorSelect - 1] = '\0'; // never read past the buffer
  SetValue(hKey, kMonitorTypeName, REG_SZ, reinterpret_cast<const BYTE *>(szMonitorSelect),
           static_cast<DWORD>(lstrlenA(szMonitorSelect) + 1));

  // A missing old record is fine; any other failure would leave it standing.
  LONG del = RegDeleteValueA(hKey, kCrtTimingName);
  if (del != ERROR_SUCCESS && del != ERROR_FILE_NOT_FOUND && failed_value == nullptr) {
    failed_value = kCrtTimingName;
  }

  DWORD xres = 0;
  DWORD yres = 0;
  DWORD refresh = 0;
  bool have_x = QueryDword(hKey, kXResName, &xres);
  bool have_y = QueryDword(hKey, kYResName, &yres);
  bool have_v = QueryDword(hKey, kVRefreshName, &refresh);
#ifdef INSTALL_UNATTENDED
  vref = (have_x && have_y && have_v) ? refresh : 0;
#else
  vref = have_v ? refresh : 0;
#endif

  // Without a default resolution no block can match.
  if (have_x && have_y) {
    const char *resid = nullptr;
    const char *block = EnumTimingBlocks(szMonitorSelect, &resid);
    while (block != nullptr) {
      if (IsDefaultResolution(resid, xres, yres) && WrTimingBlock(hKey, resid, block) != 0) {
        break;
      }
      block = EnumTimingBlocks(nullptr, &resid);
    }
  }

  if (RegCloseKey(hKey) != ERROR_SUCCESS && failed_value == nullptr) {
    failed_value = first_value;
  }

  if (failed_value != nullptr) {
    std::snprintf(cBuf, sizeof cBuf, "Error: Unable to write value %s", failed_value);
    MessageBoxA(hDlg, cBuf, kCaption, MB_OK);
    return 0;
  }
  return 1;
}
