// Hooks for tests of the library.
#ifndef RES_DAT_TEST_H
#define RES_DAT_TEST_H

// Makes the n-th allocation of the library from now on fail (1 is the next
// one); 0 turns the failure off. Only that one allocation fails.
void res_dat_fail_alloc(long n);
// Allocations made since the last res_dat_fail_alloc call.
long res_dat_alloc_count();
// Blocks of the library that are allocated and not yet released.
long res_dat_live_allocs();
// Bytes of those blocks.
long res_dat_live_bytes();

// Makes the n-th output step of the writers from now on fail (1 is the next
// one): a line written, the flush, the sync to disk, the close or the rename
// over the target. 0 turns the failure off.
void res_dat_fail_write(long n);
// Output steps of the writers since the last res_dat_fail_write call.
long res_dat_write_count();

#endif
