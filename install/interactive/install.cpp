// The interactive installer: one modal dialog in which the user picks the
// monitor, the memory size and the font size of the display driver; OK
// writes them into the driver's registry key.
#include "win32.h"

#include "install_notes.h"
#include "res_dat.h"
#include "resource.h"
#include "update_registry.h"

#include <cstring>

HINSTANCE hInst;
char szSystemPath[128];
const char szResDatFileName[] = "RADUDIVA.DAT";
char szResDatFileFullPath[140];

// Builds szResDatFileFullPath from the system directory. A directory that
// leaves no room for the backslash and the file name is not cut short:
// the path stays empty and the data file counts as unreadable.
static BOOL BuildDatFilePath() {
  szResDatFileFullPath[0] = '\0';
  UINT len = GetSystemDirectoryA(szSystemPath, (UINT)sizeof szSystemPath);
  // 0 is a failure; a result of the buffer's size or more is the size
  // needed, and nothing was copied.
  if (len == 0 || len + 2 > sizeof szSystemPath ||
      len + 1 + sizeof szResDatFileName > sizeof szResDatFileFullPath) {
    szSystemPath[0] = '\0';
    return FALSE;
  }
  szSystemPath[len] = '\\';
  szSystemPath[len + 1] = '\0';
  std::strcpy(szResDatFileFullPath, szSystemPath);
  std::strcat(szResDatFileFullPath, szResDatFileName);
  return TRUE;
}

// Reads a 4-byte value; only a read of exactly 4 bytes counts.
static BOOL QueryDword(HKEY hKey, const char *name, DWORD *value) {
  DWORD data = 0;
  DWORD datasize = sizeof data;
  LONG retCode = RegQueryValueExA(hKey, name, NULL, NULL, (LPBYTE)&data, &datasize);
  if (retCode != ERROR_SUCCESS || datasize != sizeof data) {
    return FALSE;
  }
  *value = data;
  return TRUE;
}

// Shows the settings an earlier run stored in the driver's key.
static void ShowStoredSettings(HWND hDlg) {
  HKEY hKey;
  LONG retCode = RegOpenKeyExA(hKeyRoot, szRegPath, 0, KEY_QUERY_VALUE, &hKey);
  if (retCode != ERROR_SUCCESS) {
    return;
  }
  if (QueryDword(hKey, "Memsize", &memsize) && memsize >= 1 && memsize <= 4) {
    CheckRadioButton(hDlg, IDC_MEM1, IDC_MEM4, IDC_MEM1 + (int)memsize - 1);
  }
  if (QueryDword(hKey, "Fontsize", &fontsize) && fontsize <= 1) {
    CheckRadioButton(hDlg, IDC_FONTSMALL, IDC_FONTBIG, IDC_FONTSMALL + (int)fontsize);
  }
  // Read aside first: a value that does not fit with its terminator, or
  // has none, must not leave szMonitorSelect unterminated.
  char szStored[sizeof szMonitorSelect];
  DWORD datasize = sizeof szStored;
  retCode = RegQueryValueExA(hKey, "Monitortype", NULL, NULL, (LPBYTE)szStored, &datasize);
  if (retCode == ERROR_SUCCESS && datasize <= sizeof szStored &&
      std::memchr(szStored, '\0', datasize) != NULL) {
    std::strcpy(szMonitorSelect, szStored);
    SetDlgItemTextA(hDlg, IDC_MONITORFIELD, szMonitorSelect);
  }
  RegCloseKey(hKey);
}

static void TakeListSelection(HWND hDlg) {
  HWND hList = GetDlgItem(hDlg, IDC_MONITORLIST);
  LRESULT indexLB = SendMessageA(hList, LB_GETCURSEL, 0, 0);
  if (indexLB == LB_ERR) {
    return;
  }
  // The list copies the whole item; one longer than the buffer is refused.
  LRESULT len = SendMessageA(hList, LB_GETTEXTLEN, (WPARAM)indexLB, 0);
  if (len == LB_ERR || len >= (LRESULT)sizeof szMonitorSelect) {
    return;
  }
  SendMessageA(hList, LB_GETTEXT, (WPARAM)indexLB, (LPARAM)szMonitorSelect);
  SetDlgItemTextA(hDlg, IDC_MONITORFIELD, szMonitorSelect);
}

INT_PTR CALLBACK InstallDlgProc(HWND hDlg, UINT wMsg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (wMsg) {
  case WM_INITDIALOG: {
    // No box for a failed read: the list shows what the database holds
    // afterwards (the note says why on standard error where there is one).
    if (!BuildDatFilePath()) {
      NoteSystemDirUnusable();
    } else if (!ReadDatFile(szResDatFileFullPath)) {
      NoteDatFileUnread(szResDatFileFullPath);
    }
    unsigned char first_time = 1;
    const char *m_name;
    while ((m_name = EnumMonitorNames(first_time)) != NULL) {
      SendDlgItemMessageA(hDlg, IDC_MONITORLIST, LB_ADDSTRING, 0, (LPARAM)m_name);
      first_time = 0;
    }
    ShowStoredSettings(hDlg);
    return FALSE;
  }

  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDC_MONITORLIST:
      if (HIWORD(wParam) == LBN_DBLCLK) {
        TakeListSelection(hDlg);
      }
      break;
    case IDC_MEM1:
    case IDC_MEM2:
    case IDC_MEM3:
    case IDC_MEM4:
      memsize = (DWORD)(LOWORD(wParam) - IDC_MEM1 + 1);
      break;
    case IDC_FONTSMALL:
      fontsize = 0;
      break;
    case IDC_FONTBIG:
      fontsize = 1;
      break;
    case IDOK:
      // The whole buffer: a stored name of 255 characters goes back unchanged.
      GetDlgItemTextA(hDlg, IDC_MONITORFIELD, szMonitorSelect, (int)sizeof szMonitorSelect);
      if (szMonitorSelect[0] == '\0' || memsize == 0) {
        MessageBoxA(hDlg, "Please fill out all information before exit", "Message", MB_OK);
        break;
      }
      if (UpdateRegistry(hDlg) != 0) {
        NoteTimingRecord(hKeyRoot, szRegPath, szMonitorSelect, szResDatFileFullPath);
      }
      EndDialog(hDlg, 1);
      break;
    case IDCANCEL:
      if (MessageBoxA(hDlg, "Do not update the information?", "Message", MB_OKCANCEL) == IDOK) {
        EndDialog(hDlg, 1);
      }
      break;
    default:
      break;
    }
    return FALSE;

  case WM_SYSCOMMAND:
    if (wParam == SC_CLOSE) {
      EndDialog(hDlg, 1);
      return TRUE;
    }
    return FALSE;

  default:
    return FALSE;
  }
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  (void)hPrevInstance;
  (void)lpCmdLine;
  (void)nCmdShow;
  hInst = hInstance;
  return (int)DialogBoxParamA(hInst, "InstallDialog", NULL, InstallDlgProc, 0);
}
