// The checksum of a 128-byte EDID block, for tests, fuzz targets and
// benchmarks that build EDIDs: written here rather than taken from the kit
// tool, so that a fault in the tool's own sum cannot hide.
#ifndef KRAND_TESTS_EDID_CHECKSUM_H
#define KRAND_TESTS_EDID_CHECKSUM_H

// Sets byte 127 so that the block's bytes add up to 0 modulo 256.
template <typename Byte> void SetEdidChecksum(Byte *block) {
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) {
    sum += static_cast<unsigned char>(block[i]);
  }
  block[127] = static_cast<Byte>((256 - sum % 256) % 256);
}

#endif
