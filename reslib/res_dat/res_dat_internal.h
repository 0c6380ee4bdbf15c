// Shared between the modules of the library; not for hosts.
#ifndef RES_DAT_INTERNAL_H
#define RES_DAT_INTERNAL_H

#include "res_dat.h"

#include <cstddef>
#include <cstdio>

// Every allocation of the library goes through these, so that tests can
// make a chosen one fail (see res_dat_test.h).
void *res_dat_malloc(std::size_t size);
void res_dat_free(void *p);
// Copies of a string, or of its first n bytes, NUL-terminated; null when
// memory runs out. They do not touch res_dat_err_flag.
char *res_dat_strdup(const char *s);
char *res_dat_strndup(const char *s, std::size_t n);

// Equality without regard to the case of A to Z only.
bool res_dat_id_equal(const char *a, const char *b);

// Empties the three enumeration cursors (module enum).
void ResetEnumCursors();

// Whether text begins with prefix, without regard to the case of A to Z.
bool res_dat_id_prefix(const char *text, const char *prefix);

// A block reference has a ":" and a lowercase "x" somewhere after it.
bool res_dat_id_well_formed(const char *res_id_string);

// Releases the settings and empties the list heads (module readdat).
void ResetReaderState();

// An open-addressing table of records by identifier, compared as
// res_dat_id_equal compares. The table keeps pointers to the keys
// themselves, so it is only good while those strings are alive and
// unchanged. Each entry carries an owner, and only the entries of the
// table's current owner count: IndexRestart empties the table for a new
// owner in constant time (the reader checks the resolutions of one monitor
// at a time this way). Zeroed by IndexInit, released by IndexFree.
struct ResDatIndex {
  struct Slot {
    std::size_t hash;
    const void *owner;
    void *record; // null: never used
    const char *key;
  };
  Slot *slots;
  std::size_t capacity; // 0 or a power of two
  std::size_t used;     // entries of the current owner
  const void *owner;    // the current owner; null for a table without owners
};
void IndexInit(ResDatIndex *index);
void IndexFree(ResDatIndex *index);
void IndexRestart(ResDatIndex *index, const void *owner);
// Makes room for `more` inserts; false when memory runs out (the table is
// unchanged then). Allocates through res_dat_malloc.
bool IndexReserve(ResDatIndex *index, std::size_t more);
// The hash under which an identifier is found.
std::size_t IndexHash(const char *id);
// The first record inserted under id (whose IndexHash is hash), or null.
void *IndexFind(const ResDatIndex *index, const char *id, std::size_t hash);
// Starts loading the first slot for hash and the key it holds.
void IndexPrefetch(const ResDatIndex *index, std::size_t hash);
// Inserts record under key, whose IndexHash is hash, where IndexFind has
// just found no record; room must have been reserved.
void IndexInsert(ResDatIndex *index, void *record, const char *key, std::size_t hash);

// New records holding copies of their texts, linked nowhere; null with
// code 1 when memory runs out, and then nothing is kept (module add).
Tag_Monitor_Entry *NewMonitorEntry(const char *monitor_id_string);
Tag_Resolution_Entry *NewResolutionEntry(const char *res_id_string);
Tag_Timing_Info *NewTimingInfo(const char *res_id_string, const char *info_block, short block_size);

// The timing block that linking takes for a block reference: the first of
// the timing list with that identifier. While ReadDatFile runs it is found
// in the reader's table, otherwise by a walk (module readdat).
// hash is IndexHash(res_id_string). PrefetchLinkTarget(hash) starts
// loading what that search will compare, so that the link walk can take
// the next reference while the memory comes.
Tag_Timing_Info *FindLinkTarget(const char *res_id_string, std::size_t hash);
void PrefetchLinkTarget(std::size_t hash);

// Where the data file reader takes its lines from: an open file, or a block
// of memory (which can also be told to fail a read, for tests).
struct DatLineSource {
  std::FILE *fp;              // null: read from mem
  unsigned char chunk[16384]; // bytes of fp read ahead, in one fread each
  std::size_t chunk_len;
  std::size_t chunk_pos;
  const char *mem;
  std::size_t mem_len;
  std::size_t mem_pos;
  std::size_t mem_error_at; // a read at this offset fails; (size_t)-1: never
  int ahead;                // what was read after a lone CR ...
  bool has_ahead;           // ... and is still to be taken
  bool eof;                 // the end of the data, or a Ctrl-Z, has been met
  bool error;               // a read has failed
  long lines_ended;         // line feeds taken so far
  long piece_line;          // physical line (from 1) of the text read last
  bool nul;                 // the text read last holds a NUL byte
};

void DatSourceFile(DatLineSource *src, std::FILE *fp);
void DatSourceMemory(DatLineSource *src, const char *mem, std::size_t len);

enum DatReadResult {
  DAT_READ_LINE,  // a line or piece, ended by its line end or by the size limit
  DAT_READ_EOF,   // the end of the data was met; *len may still be above 0
  DAT_READ_ERROR, // the read failed; the text is not to be used
};

// Reads like fgets from a file opened in binary mode: at most size - 1
// characters, stopping after a line feed. CR LF arrives as LF, and a Ctrl-Z
// ends the data. buf is always terminated; *len counts the characters
// taken, a NUL byte among them included.
DatReadResult DatReadLine(DatLineSource *src, char *buf, std::size_t size, std::size_t *len);

#endif
