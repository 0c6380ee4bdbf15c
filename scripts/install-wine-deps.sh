#!/usr/bin/env bash
# Installs the Windows cross toolchain and Wine with the X tools that drive
# the dialog under it (Debian, as root). Exits 0 when everything is there,
# 1 when something is missing and cannot be installed here.
# Extra package names may be given as arguments (e.g. imagemagick for the
# screenshot script).
# The host gets no 32-bit Wine (wine32:i386 would take over /usr/bin/wine):
# scripts/wine32.sh keeps that in an i386 chroot.
set -uo pipefail

pkgs=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine64 xvfb xdotool "$@")
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for pkg in "${pkgs[@]}"; do
  have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "missing packages: ${need[*]}; run this script as root on Debian to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || exit 1
apt-get install -y -qq --no-install-recommends "${need[@]}" || exit 1
