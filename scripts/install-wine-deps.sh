#!/usr/bin/env bash
# Installs the Windows cross toolchain and Wine with the X tools that drive
# the dialog under it (Debian, as root). Exits 0 when everything is there,
# 1 when something is missing and cannot be installed here.
# Extra package names may be given as arguments (e.g. imagemagick for the
# screenshot script).
# --wine32 (first) installs Debian's 32-bit Wine (wine32:i386, after
# dpkg --add-architecture i386) as well, only where the kernel runs i386
# code: elsewhere Debian's /usr/bin/wine would take the 32-bit loader and
# fail for every program. Exits 1 with one line when it does not.
set -uo pipefail

wine32=0
if [ "${1:-}" = --wine32 ]; then
  wine32=1
  shift
  if ! "$(dirname "$0")/i386-probe.sh"; then
    exit 1
  fi
fi

pkgs=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine64 xvfb xdotool "$@")
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for pkg in "${pkgs[@]}"; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ $wine32 -eq 1 ] && ! have_pkg wine32:i386; then
  need+=(wine32:i386)
fi
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "missing packages: ${need[*]}; run this script as root on Debian to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $wine32 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386 || exit 1
fi
apt-get update -qq || exit 1
apt-get install -y -qq --no-install-recommends "${need[@]}" || exit 1
