#!/usr/bin/env bash
# 32-bit Wine without touching the host's architectures: Debian 12's wine32
# in an i386 chroot kept in a cache folder outside the repository. Where the
# kernel runs no i386 code, Debian 13's static qemu-i386 is registered for
# i386 programs through binfmt_misc (Debian 12's qemu 7.2 ignores
# MAP_FIXED_NOREPLACE and Wine then spends a minute per process retrying).
#
# Usage: scripts/wine32.sh setup          build the chroot once (a stamp is
#                                         written last), register the
#                                         emulator if needed, bind-mount
#        scripts/wine32.sh run CMD [ARG...]  CMD inside the chroot, with
#                                         WINEPREFIX, WINEARCH, WINEDEBUG,
#                                         WINEDLLOVERRIDES, DISPLAY, HOME and
#                                         LC_ALL passed through
#        scripts/wine32.sh teardown       undo the mounts and the registration
#                                         that setup made
# /proc, /sys, /dev, /dev/pts, /dev/shm, /tmp and the repository keep their
# paths inside the chroot, so a prefix, a program or an X display socket
# made outside is usable inside. Must run as root. Setup exits non-zero with
# one line saying why when it cannot make 32-bit Wine ready.
# KRAND_WINE32_CACHE moves the cache (default /var/cache/krand-wine32).
set -uo pipefail

cache=${KRAND_WINE32_CACHE:-/var/cache/krand-wine32}
root=$cache/root
stamp=$cache/root.ready
qemu_dir=$cache/qemu
# What setup did, for teardown: one "mount PATH", "binfmt NAME" or
# "binfmt-fs" line each, in the order done.
state=/run/krand-wine32.state
binfmt=/proc/sys/fs/binfmt_misc
binfmt_name=krand-i386
repo=$(cd "$(dirname "$0")/.." && pwd -P)
log=$cache/setup.log

die() {
  echo "wine32: $*" >&2
  exit 1
}

# The i386 ELF header as binfmt_misc entries match it (e_ident with the
# OS ABI ignored, ET_EXEC or ET_DYN, EM_386), the same as qemu's own.
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# The machine's own Debian mirror, read from its apt sources.
host_mirror() {
  local f uri=
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: the URIs of a stanza whose suites are not the security ones.
    uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
      { u = ""; s = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { u = $i; sub(/^URIs:[ \t]*/, "", u); sub(/[ \t].*/, "", u) }
          if ($i ~ /^Suites:/) s = $i
        }
        if (u != "" && s !~ /security/ && u ~ /^https?:/) { print u; exit } }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; exit } }')
  fi
  [ -n "$uri" ] && echo "${uri%/}"
}

# Is an enabled binfmt_misc entry there for i386 ELF programs?
i386_registered() {
  local e
  for e in "$binfmt"/*; do
    case ${e##*/} in register | status) continue ;; esac
    [ -f "$e" ] || continue
    grep -qx enabled "$e" && grep -q '^magic 7f454c4601010100000000000000000002000300$' "$e" && return 0
  done
  return 1
}

record() { echo "$*" >>"$state"; }

bind() { # bind SRC: SRC at the same path inside the chroot
  local src=$1 dst=$root$1
  mountpoint -q "$dst" && return 0
  mkdir -p "$dst" || return 1
  mount --bind "$src" "$dst" || return 1
  record "mount $dst"
}

# Debian 13's qemu-user, fetched with a sources list and apt state of our
# own; the host's sources and lists stay as they are.
fetch_qemu() {
  [ -x "$qemu_dir/usr/bin/qemu-i386" ] && return 0
  local mirror apt=$cache/apt
  mirror=$(host_mirror) || true
  [ -n "$mirror" ] || die "no Debian mirror found in /etc/apt/sources.list(.d) to fetch qemu-user from"
  rm -rf "$apt" "$qemu_dir"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/deb" || die "cannot create $apt"
  cat >"$apt/sources.list" <<EOF
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
EOF
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
    -o APT::Sandbox::User=root -o Debug::NoLocking=1)
  apt-get "${opts[@]}" update >>"$log" 2>&1 || die "apt-get update for trixie at $mirror failed (see $log)"
  (cd "$apt/deb" && apt-get "${opts[@]}" download qemu-user) >>"$log" 2>&1 ||
    die "apt-get download qemu-user from trixie failed (see $log)"
  local deb
  deb=$(ls "$apt"/deb/qemu-user_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || die "no qemu-user .deb was downloaded (see $log)"
  mkdir -p "$qemu_dir.new" && dpkg-deb -x "$deb" "$qemu_dir.new" || die "cannot unpack $deb"
  [ -x "$qemu_dir.new/usr/bin/qemu-i386" ] || die "$deb has no usr/bin/qemu-i386"
  # F keeps the interpreter open, but its libraries would be looked up in the chroot.
  ldd "$qemu_dir.new/usr/bin/qemu-i386" 2>&1 | grep -q '=>' && die "qemu-i386 of $deb is not static"
  mv "$qemu_dir.new" "$qemu_dir"
  rm -rf "$apt"
}

# The emulator for i386 programs, where the kernel runs none and nobody
# registered one already. F: the interpreter is opened now, so it serves
# inside the chroot as well.
register_emulator() {
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" >>"$log" 2>&1 || die "cannot mount binfmt_misc at $binfmt"
    record "binfmt-fs"
  fi
  i386_registered && return 0
  "$repo/scripts/i386-probe.sh" >/dev/null 2>&1 && return 0
  fetch_qemu
  printf ':%s:M::%s:%s:%s:F' "$binfmt_name" "$I386_MAGIC" "$I386_MASK" "$qemu_dir/usr/bin/qemu-i386" \
    >"$binfmt/register" 2>>"$log" || die "cannot register qemu-i386 with binfmt_misc"
  record "binfmt $binfmt_name"
}

build_chroot() {
  [ -f "$stamp" ] && return 0
  local mirror
  mirror=$(host_mirror) || true
  [ -n "$mirror" ] || die "no Debian mirror found in /etc/apt/sources.list(.d) for the chroot"
  command -v debootstrap >/dev/null || {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >>"$log" 2>&1 ||
      die "debootstrap is missing and cannot be installed (see $log)"
  }
  # A half-built chroot from an interrupted run is started again, never
  # while anything is mounted in it (/tmp and the repository are).
  teardown_mounts
  if [ -d "$root" ]; then
    awk -v r="$root/" 'index($2 "/", r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts &&
      die "$root has mounts left (scripts/wine32.sh teardown first)"
    rm -rf --one-file-system "$root" || die "cannot remove the incomplete chroot $root"
  fi
  echo "wine32: building the i386 chroot in $root (several minutes, once)"
  debootstrap --arch=i386 --variant=minbase bookworm "$root" "$mirror" >>"$log" 2>&1 ||
    die "debootstrap of the i386 chroot failed (see $log)"
  # A policy that keeps services from starting inside.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod +x "$root/usr/sbin/policy-rc.d"
  mounts
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends wine wine32 && apt-get clean' \
    >>"$log" 2>&1 || die "installing wine and wine32 in the i386 chroot failed (see $log)"
  chroot "$root" /usr/lib/wine/wine --version >>"$log" 2>&1 || die "the chroot's 32-bit Wine does not run (see $log)"
  date -u +%FT%TZ >"$stamp"
}

mounts() {
  local p
  for p in /proc /sys /dev /dev/pts /dev/shm /tmp; do
    [ -d "$p" ] || continue
    bind "$p" || die "cannot bind-mount $p into $root"
  done
  # The repository at its own path, unless /tmp holds it already.
  case $repo/ in /tmp/*) ;; *) bind "$repo" || die "cannot bind-mount $repo into $root" ;; esac
}

# Unmounts what the state file lists, deepest first.
teardown_mounts() {
  [ -f "$state" ] || return 0
  local line rc=0
  while read -r line; do
    case $line in
      mount\ *)
        p=${line#mount }
        if mountpoint -q "$p"; then umount "$p" 2>/dev/null || umount -l "$p" || rc=1; fi
        ;;
    esac
  done < <(tac "$state")
  grep -v '^mount ' "$state" >"$state.new"
  mv "$state.new" "$state"
  return $rc
}

setup() {
  [ "$(id -u)" -eq 0 ] || die "setup needs root (chroot, mounts, binfmt_misc)"
  mkdir -p "$cache" || die "cannot create $cache"
  : >>"$log"
  exec 9>"$cache/lock"
  flock 9
  register_emulator
  build_chroot
  mounts
  chroot "$root" /usr/lib/wine/wine --version >/dev/null 2>>"$log" ||
    die "the chroot's 32-bit Wine does not run (see $log)"
  # Nothing in the log: a later failure starts a new one.
  : >"$log"
  return 0
}

teardown() {
  [ "$(id -u)" -eq 0 ] || die "teardown needs root"
  mkdir -p "$cache" 2>/dev/null && exec 9>"$cache/lock" && flock 9
  [ -f "$state" ] || return 0
  local rc=0 line
  # Wine servers left in the chroot would keep the mounts busy.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill "$pid" 2>/dev/null
  done
  teardown_mounts || rc=1
  while read -r line; do
    case $line in
      binfmt\ *)
        n=${line#binfmt }
        [ -e "$binfmt/$n" ] && { echo -1 >"$binfmt/$n" || rc=1; }
        ;;
      binfmt-fs)
        mountpoint -q "$binfmt" && { umount "$binfmt" || rc=1; }
        ;;
    esac
  done < <(tac "$state")
  if [ $rc -eq 0 ]; then rm -f "$state"; else echo "wine32: teardown left something mounted or registered (see $state)" >&2; fi
  return $rc
}

run() {
  [ $# -ge 1 ] || die "usage: wine32.sh run CMD [ARG...]"
  [ -f "$stamp" ] && mountpoint -q "$root/tmp" || die "not set up: run scripts/wine32.sh setup first"
  local env=(PATH=/usr/local/bin:/usr/bin:/bin:/usr/lib/wine) v
  for v in WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES DISPLAY HOME LC_ALL; do
    [ -n "${!v+x}" ] && env+=("$v=${!v}")
  done
  # The same working folder inside where it is there, else /.
  exec chroot "$root" /usr/bin/env -i "${env[@]}" /bin/sh -c 'cd "$1" 2>/dev/null || cd /; shift; exec "$@"' \
    sh "$PWD" "$@"
}

case ${1:-} in
  setup) setup ;;
  teardown) teardown ;;
  run)
    shift
    run "$@"
    ;;
  *)
    echo "usage: scripts/wine32.sh setup | run CMD [ARG...] | teardown" >&2
    exit 2
    ;;
esac
