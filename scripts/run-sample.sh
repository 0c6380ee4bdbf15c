#!/usr/bin/env bash
# Runs the unattended installer on a copy of the bundled sample setup (the
# kit's system directory and a registry file) and shows the driver key it
# wrote, with the CRT timing record decoded. The bundled files stay as
# they are; the interactive installer and the kit tool resdat are built
# beside them (the programs the README names). Usage:
# scripts/run-sample.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh

# The build is quiet when it works; when it fails its output is shown and
# the script stops with the build's exit status.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "run-sample.sh: '$*' failed with exit status $status" >&2
    exit "$status"
  fi
  rm -f "$log"
}
quietly cmake --preset dev
quietly cmake --build --preset dev --target install_unattended install_interactive showkey resdat -- -j2

build=$root/build/dev
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R sample/unattended/system32 "$scratch/system32"
cp sample/unattended/registry.reg "$scratch/registry.reg"

export W32_SYSTEM_DIR="$scratch/system32"
export W32_REGISTRY="$scratch/registry.reg"

echo "== The kit's data file, checked by resdat"
"$build/tools/resdat/resdat" check "$W32_SYSTEM_DIR/RIDURIDE.DAT" && echo "no findings"
echo
echo "== Driver key before the run"
"$build/tools/showkey"
echo
echo "== Running the unattended installer"
status=0
"$build/unattended/install" || status=$?
echo "install exited with $status (1: parameters written, 0: failed)"
echo
echo "== Driver key after the run"
"$build/tools/showkey"
[ "$status" -eq 1 ]
