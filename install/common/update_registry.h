// Writes the display driver's parameters into its registry key. Built in
// two variants from one source; the unattended one is selected by
// INSTALL_UNATTENDED.
#ifndef UPDATE_REGISTRY_H
#define UPDATE_REGISTRY_H

#include "win32.h"

// Module settings: each program fills them before UpdateRegistry.
extern HKEY hKeyRoot;
extern char szRegPath[260];
extern char szMonitorSelect[256];
extern DWORD membase;
extern DWORD memsize;
#ifdef INSTALL_UNATTENDED
extern DWORD memconfig;
#endif
extern DWORD fontsize;
extern DWORD vref;

// Writes every driver parameter. Returns 1 when the key was opened and
// every write succeeded, 0 otherwise (the user has been told which).
int UpdateRegistry(HWND hDlg);

// Encodes one timing block into the CRT timing record and writes it.
// Returns 1 when the block's line rate fits vref (or vref is 0), else 0;
// a block that does not hold all fourteen values is never written and
// gives 0.
int WrTimingBlock(HKEY hKey, const char *resid, const char *timingblock);

// Number readers shared with the unattended program, which reads its
// memory settings the same way. Each returns the value and, through end
// (may be null), where the number stopped: at text when there are no digits.
// Signed decimal, clamped to the signed 32-bit range, two's complement.
DWORD ReadDecimal(const char *text, const char **end);
// Unsigned hexadecimal with an optional 0x; only the low 32 bits are kept.
DWORD ReadHex(const char *text, const char **end);

#endif
