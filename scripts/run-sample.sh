#!/usr/bin/env bash
# Runs the unattended installer on a copy of the bundled sample setup (the
# kit's system directory and a registry file) and shows the driver key it
# wrote, with the CRT timing record decoded. The bundled files stay as
# they are. Usage: scripts/run-sample.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target install_unattended showkey -- -j2 >/dev/null

build=$root/build/dev
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R sample/unattended/system32 "$scratch/system32"
cp sample/unattended/registry.reg "$scratch/registry.reg"

export W32_SYSTEM_DIR="$scratch/system32"
export W32_REGISTRY="$scratch/registry.reg"

echo "== Driver key before the run"
"$build/tools/showkey"
echo
echo "== Running the unattended installer"
status=0
"$build/unattended/install" || status=$?
echo "install exited with $status (1: parameters written)"
echo
echo "== Driver key after the run"
"$build/tools/showkey"
[ "$status" -eq 1 ]
