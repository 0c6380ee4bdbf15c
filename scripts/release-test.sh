#!/usr/bin/env bash
# Makes the release (scripts/make-kit.sh: dist/ with the kits, their floppy
# images and the .deb) and tests it: make-kit.sh's refusals, its step that
# puts the kit into dist/ killed at each copy, the kit made twice as on two
# machines must be the same bytes (zips and floppies, read back), and the
# .deb's programs must run from a scratch root.
# make-kit.sh installs the tools it needs (MinGW-w64, mtools, dosfstools,
# dpkg-dev) when run as root, and names them otherwise.
# Usage: scripts/release-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev zip unzip man-db mtools dosfstools lintian
tests/packaging/make_kit_args.sh
tests/packaging/publish_kill.sh
scripts/make-kit.sh
tests/packaging/kit_repro.sh
tests/packaging/deb_test.sh dist/*.deb
