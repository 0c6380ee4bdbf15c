// Installer of the Zulvo board: configures the display driver from the
// kit's timing data file without asking anything.
#include "win32.h"

#include "install_notes.h"
#include "res_dat.h"
#include "update_registry.h"

#include <cstring>

static char szSystemPath[128];
static const char szResDatFileName[] = "RIDURIDE.DAT";
static char szResDatFileFullPath[140];

static int ReportReadError() {
  MessageBoxA(nullptr, "Error reading RIDURIDE.DAT", "Zulvo NT Driver Install Error",
              MB_OK | MB_ICONHAND);
  return 0;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  (void)hInstance;
  (void)hPrevInstance;
  (void)lpCmdLine;
  (void)nCmdShow;

  // The directory must leave room for the backslash and the NUL; a longer
  // one comes back as the size it would need, and is never cut short.
  UINT dir_len = GetSystemDirectoryA(szSystemPath, sizeof szSystemPath);
  if (dir_len == 0 || dir_len > sizeof szSystemPath - 2 ||
      dir_len + 1 + (sizeof szResDatFileName - 1) + 1 > sizeof szResDatFileFullPath) {
    int result = ReportReadError();
    NoteSystemDirUnusable();
    return result;
  }
  szSystemPath[dir_len] = '\\';
  szSystemPath[dir_len + 1] = '\0';
  std::memcpy(szResDatFileFullPath, szSystemPath, dir_len + 1);
  std::memcpy(szResDatFileFullPath + dir_len + 1, szResDatFileName, sizeof szResDatFileName);

  if (!ReadDatFile(szResDatFileFullPath)) {
    int result = ReportReadError();
    NoteDatFileUnread(szResDatFileFullPath);
    return result;
  }
  // A file without a memory address cannot configure the board.
  const char *mem_size = GetMemSize();
  const char *mem_addr = GetMemAddr();
  const char *mem_config = GetMemConfig();
  if (mem_size == nullptr || mem_addr == nullptr || mem_config == nullptr) {
    int result = ReportReadError();
    NoteDatFileSetting(szResDatFileFullPath, mem_addr == nullptr   ? "MemAddr"
                                             : mem_size == nullptr ? "MemSize"
                                                                   : "MemConfig");
    return result;
  }

  memsize = ReadDecimal(mem_size, nullptr);
  membase = ReadHex(mem_addr, nullptr) << 16; // digits above the lowest four drop out
  memconfig = ReadDecimal(mem_config, nullptr);
  fontsize = 0;
  std::strcpy(szMonitorSelect, "Generic");

  // 0 when the key could not be opened or a value could not be written.
  if (UpdateRegistry(nullptr) == 0) {
    return 0;
  }
  NoteKeySaved(hKeyRoot, szRegPath);
  NoteTimingRecord(hKeyRoot, szRegPath, szMonitorSelect, szResDatFileFullPath);
  return 1;
}
