#!/usr/bin/env bash
# Makes the release (scripts/make-kit.sh: dist/ with the kits and the .deb)
# and tests it: the kit made twice as on two machines must be the same
# bytes, and the .deb's programs must run from a scratch root.
# Needs the 32-bit MinGW-w64 tool chain (scripts/install-wine-deps.sh).
# Usage: scripts/release-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev zip unzip man-db lintian
if ! scripts/install-wine-deps.sh >/dev/null; then
  echo "release-test: MinGW-w64 not installable here; the release is not made" >&2
  exit 1
fi
scripts/make-kit.sh
tests/packaging/kit_repro.sh
tests/packaging/deb_test.sh dist/*.deb
