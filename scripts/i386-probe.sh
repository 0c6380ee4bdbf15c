#!/usr/bin/env bash
# Does this kernel run 32-bit x86 (i386) programs? Builds the smallest
# static i386 Linux program (exit(42) through int 0x80, no C library) with
# the host's binutils and runs it. Exit 0 and one line when it runs, 1 and
# one line saying why when not (many kernels are built without IA-32
# emulation: every i386 binary then fails with "Exec format error").
# An emulator registered through binfmt_misc (qemu-i386, as
# scripts/wine32.sh does) runs i386 programs too, but that is no i386
# kernel: the probe carries a non-zero byte in the ELF header's padding,
# which the kernel's own loader ignores and the i386 entries of binfmt_misc
# (qemu's and ours) do not match, so only the kernel itself can run it.
# Usage: scripts/i386-probe.sh
set -uo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '.globl _start\n_start:\n  movl $1, %%eax\n  movl $42, %%ebx\n  int $0x80\n' >"$tmp/probe.s"
if ! as --32 -o "$tmp/probe.o" "$tmp/probe.s" 2>"$tmp/err" || ! ld -m elf_i386 -o "$tmp/probe" "$tmp/probe.o" 2>>"$tmp/err"; then
  echo "i386: cannot build the i386 probe with as --32 and ld -m elf_i386: $(head -1 "$tmp/err")"
  exit 1
fi
cp "$tmp/probe" "$tmp/plain"
printf '\001' | dd of="$tmp/probe" bs=1 seek=9 conv=notrunc status=none
"$tmp/probe" 2>"$tmp/err"
rc=$?
if [ $rc -eq 42 ]; then
  echo "i386: this kernel runs i386 code"
  exit 0
fi
"$tmp/plain" 2>/dev/null
if [ $? -eq 42 ]; then
  echo "i386: this kernel runs no i386 code (i386 programs run only through an emulator registered with binfmt_misc, kernel $(uname -r))"
  exit 1
fi
why=$(sed -n 's/.*: //p' "$tmp/err" | head -1)
echo "i386: this kernel runs no i386 code (${why:-exit $rc}, kernel $(uname -r))"
exit 1
