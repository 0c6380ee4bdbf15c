// Marvin32, the keyed hash that new-format hive log entries carry (two per
// entry, with a fixed seed), so that recovery can tell a whole entry from
// a torn or stale one.
#ifndef W32_MARVIN32_H
#define W32_MARVIN32_H

#include <cstddef>
#include <cstdint>

// The seed of the hashes in a log entry.
const uint64_t kMarvin32LogSeed = 0x82EF4D887A4E55C5ull;

// The hash of LEN bytes at DATA. LEN must be a multiple of 4: what a log
// entry hashes always is, and other lengths have a tail rule no log needs.
uint64_t marvin32(const unsigned char *data, size_t len, uint64_t seed);

#endif
