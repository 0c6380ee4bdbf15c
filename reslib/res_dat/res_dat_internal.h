// Shared between the modules of the library; not for hosts.
#ifndef RES_DAT_INTERNAL_H
#define RES_DAT_INTERNAL_H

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

// Where the data file reader takes its lines from: an open file, or a block
// of memory (which can also be told to fail a read, for tests).
struct DatLineSource {
  std::FILE *fp; // null: read from mem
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
