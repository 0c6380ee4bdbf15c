// Whether a hive's layout can be trusted before anything reads or writes
// it: the bins its base block declares lie inside the file, and they chain
// from the first to the last, each where the one before it ends, each
// giving its own offset, each a multiple of 4,096 bytes. A hive cut short,
// a base block declaring bins the file does not hold, or bins that do not
// chain are refused before any writer runs (hivex would grow such a file
// to what its base block declares).
#ifndef W32_HIVE_LAYOUT_H
#define W32_HIVE_LAYOUT_H

#include <cstddef>
#include <string>

// IMAGE holds the SIZE bytes of a whole hive file (a base block checked
// for its signature before). False with *why saying what is wrong, in
// words that follow "hive FILE: ". It reads every bin's header: on a real
// hive thousands of pages, a few milliseconds, so it runs before a writer
// does, not at every open.
bool hive_layout_sound(const unsigned char *image, size_t size, std::string *why);

// The same for the hive file FD of SIZE bytes, read in large pieces: on a
// file, cheaper than the pages of a mapping. False too when it cannot be
// read.
bool hive_layout_sound_fd(int fd, size_t size, std::string *why);

// What the base block declares alone: bins of a size that is a multiple
// of 4,096, all inside the file. Costs nothing; a hive it refuses is not
// sound (hive_layout_sound then says why), one it passes may still not be.
bool hive_layout_declared(const unsigned char *image, size_t size);

// Where the bins of a sound hive end: what a written hive keeps (bytes
// after them, which Windows does not read, are not carried over).
size_t hive_layout_end(const unsigned char *image);

#endif
