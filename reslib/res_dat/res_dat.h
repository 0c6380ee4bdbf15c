// Timing database: monitors, their display modes and the shared timing
// blocks, read from the kit's timing data file.
#ifndef RES_DAT_H
#define RES_DAT_H

struct Tag_Timing_Info {
  char *res_id_string;
  char *refresh_string;
  int index;
  char *info_block;
  Tag_Timing_Info *next;
  long line; // line of the data file with the section header; 0: not read from a file
};

struct Tag_Resolution_Entry {
  char *res_id_string;
  unsigned char marked;
  Tag_Timing_Info *timing_info;
  Tag_Resolution_Entry *next;
  long line; // line of the data file that names the mode; 0: not read from a file
};

struct Tag_Monitor_Entry {
  char *monitor_id_string;
  unsigned char marked;
  Tag_Resolution_Entry *res_list;
  Tag_Monitor_Entry *next;
  long line; // line of the data file with the section header; 0: not read from a file
};

// Codes of res_dat_err_flag. The numbers are fixed: callers and tools
// compare them.
enum {
  RES_DAT_ERR_MEMORY = 1,   // memory exhausted
  RES_DAT_ERR_DATA = 2,     // inconsistent data
  RES_DAT_ERR_DAT_FILE = 3, // data file cannot be opened (or written back)
  RES_DAT_ERR_INI_FILE = 4, // INI file cannot be opened
  RES_DAT_ERR_MISSING = 6,  // requested or marked entry missing
};
// Code of the last failure, one of the above; 0 at start, never reset.
extern int res_dat_err_flag;
// Where and why the last ReadDatFile failed, for messages to the person who
// wrote the file. res_dat_err_line is the physical line of the data file
// (from 1; a line longer than the reader's buffer is still one line) at
// which reading stopped, 0 when the failure has no line (the file cannot be
// opened, memory ran out, a required setting is missing). res_dat_err_what
// is a short fixed English text in static storage, null when there is
// none. ReadDatFile empties both when it starts, so after a successful
// read they are 0 and null (while res_dat_err_flag keeps its old code).
extern long res_dat_err_line;
extern const char *res_dat_err_what;

// List heads (module readdat).
Tag_Monitor_Entry *GetMonitorEntryHead();
Tag_Timing_Info *GetTimingInfoHead();

// Appending (module add).
Tag_Monitor_Entry *AddMonitorEntry(const char *monitor_id_string, Tag_Monitor_Entry **list_ptr);
Tag_Resolution_Entry *AddResolutionEntry(const char *monitor_id_string, const char *res_id_string,
                                         Tag_Monitor_Entry *monitor_list);
Tag_Timing_Info *AddTimingInfo(const char *res_id_string, const char *info_block, short block_size,
                               Tag_Timing_Info **list_ptr);

// Lookups, without regard to the case of A to Z (module find).
Tag_Monitor_Entry *FindMonitorEntry(const char *monitor_id_string, Tag_Monitor_Entry *entry_list);
Tag_Resolution_Entry *FindResolutionEntry(const char *res_id_string,
                                          Tag_Resolution_Entry *res_list);
Tag_Timing_Info *FindTimingInfo(const char *res_id_string, Tag_Timing_Info *timing_list);

// Teardown (module free). These leave the heads and cursors alone.
void FreeMonitorEntryList(Tag_Monitor_Entry *entry_list);
void FreeResolutionEntryList(Tag_Resolution_Entry *res_list);
void FreeTimingInfoList(Tag_Timing_Info *timing_list);

// Reader and settings (module readdat).
unsigned char ReadDatFile(const char *f_name);
const char *GetBusType();
const char *GetMemAddr();
const char *GetDefaultRes();
const char *GetMemSize();
#if defined(RES_DAT_MEMCONFIG) || defined(RES_DAT_ANY_KIT)
const char *GetMemConfig();
#endif
unsigned char SetBusType(const char *new_bus_type);
unsigned char SetMemAddr(const char *new_mem_addr);
unsigned char SetDefaultRes(const char *new_default_res);
unsigned char SetMemSize(const char *new_mem_size);
// The line of the data file that gave a setting ("BusType", "MemAddr",
// "DefMode", "MemSize", "MemConfig"; any case) its current value; 0 when
// the setting is absent, was set by a setter, or is not one of the
// variant's settings.
long GetSettingLine(const char *setting_id);

#ifdef RES_DAT_ANY_KIT
// The kit tool's build of the library (res_dat_anykit) reads the data file
// of either kit, chosen at run time before ReadDatFile; the installers'
// builds each have their kit fixed. INTERACTIVE reads as the interactive
// kit (a "MemConfig" line is an ignored line, GetMemConfig stays null),
// UNATTENDED as the unattended kit ("MemConfig" required), and FOLLOW_FILE,
// the default, reads "MemConfig" when the file has it without requiring
// it: a file with the setting is an unattended kit's file.
enum { RES_DAT_KIT_INTERACTIVE, RES_DAT_KIT_UNATTENDED, RES_DAT_KIT_FOLLOW_FILE };
void SetResDatKit(int kit);
#endif

// Identifier rules and the passes run after reading (module add).
char *GetRefreshFromResIDString(const char *res_id_string);
char *StripRes(const char *res_id_string);
char *StripTiming(const char *res_id_string);
unsigned char LinkResEntryToTimingInfo();
unsigned char ReformatTimingInfoResIDStrings();

// Enumeration (module enum).
const char *EnumMonitorNames(unsigned char first_time);
const char *EnumResNames(const char *monitor_id_string);
const char *EnumTimingBlocks(const char *monitor_id_string, const char **resolution_id_string);

// Marks (module mark).
unsigned char MarkMon(const char *monitor_id_string);
unsigned char MarkRes(const char *monitor_id_string, const char *res_id_string);
void ClearFFMarks();
Tag_Monitor_Entry *GetMarkedMonEntry();

// Writers (module write).
unsigned char WriteResIniFile(const char *file_name);
unsigned char WriteResDatFile(const char *file_name);

// Releases the whole database and the settings, and empties the heads and
// the enumeration cursors, so that a host can read a file afresh.
void FreeResDat();

#endif
