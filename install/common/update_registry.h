// Writes the display driver's parameters into its registry key. Built in
// two variants from one source; the unattended one is selected by
// INSTALL_UNATTENDED.
#ifndef UPDATE_REGISTRY_H
#define UPDATE_REGISTRY_H

#include "win32.h"

// ReadDecimal and ReadHex, which the unattended program also uses for its
// memory settings, come with the record's rules.
#include "crt_record.h"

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

#endif
