#!/usr/bin/env bash
# Installs the build and test tools that are missing (Debian, as root).
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev python3 libncurses-dev tmux \
           libhivex-dev libhivex-bin libwin-hivex-perl python3-hivex \
           libxcvt-dev xcvt edid-decode nlohmann-json3-dev reglookup strace ntfs-3g dosfstools; do
  have_pkg "$pkg" || need+=("$pkg")
done
for pkg in "$@"; do
  have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${need[*]}; run this script as root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}"
