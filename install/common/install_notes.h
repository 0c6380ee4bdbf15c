// Lines on standard error that say where a problem lies, beside the
// message boxes, for runs through our Win32 layer (offline installations
// configured from a script). On Windows the programs are GUI programs
// without a standard error, and these calls do nothing.
#ifndef INSTALL_NOTES_H
#define INSTALL_NOTES_H

#include "win32.h"

#ifdef _WIN32

inline void NoteSystemDirUnusable() {}
inline void NoteDatFileUnread(const char *) {}
inline void NoteDatFileSetting(const char *, const char *) {}
inline void NoteKeyUnopened(HKEY, const char *, LONG) {}
inline void NoteKeySaved(HKEY, const char *) {}
inline void NoteTimingRecord(HKEY, const char *, const char *, const char *) {}

#else

// GetSystemDirectoryA gave no folder, or one that leaves no room for the
// data file's path.
void NoteSystemDirUnusable();

// ReadDatFile failed on PATH: the file or folder that is missing, or the
// reader's reason with the line where it stopped.
void NoteDatFileUnread(const char *path);

// The data file at PATH was read but lacks SETTING, which the program needs.
void NoteDatFileSetting(const char *path, const char *setting);

// RegOpenKeyExA of ROOT\PATH gave RC: the full key path, the registry file
// or hive, the control set, and what to do about it.
void NoteKeyUnopened(HKEY root, const char *path, LONG rc);

// After UpdateRegistry succeeded on ROOT\PATH (the key closed, its changes
// saved): how many values were saved, to which key and file, or that
// nothing changed. The unattended program's, whose runs scripts make.
void NoteKeySaved(HKEY root, const char *path);

// After UpdateRegistry succeeded on ROOT\PATH for MONITOR of the data file
// at DAT_PATH: when the key holds no CRT timing record (the monitor has no
// timing block for the key's default mode), for which mode and monitor,
// and how to add the mode with resdat.
void NoteTimingRecord(HKEY root, const char *path, const char *monitor, const char *dat_path);

#endif

#endif
