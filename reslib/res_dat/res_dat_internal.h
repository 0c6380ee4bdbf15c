// Shared between the modules of the library; not for hosts.
#ifndef RES_DAT_INTERNAL_H
#define RES_DAT_INTERNAL_H

#include <cstddef>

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

#endif
