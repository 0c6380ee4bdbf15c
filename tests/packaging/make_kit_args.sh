#!/usr/bin/env bash
# scripts/make-kit.sh refuses what it must before it installs or builds
# anything: usage errors exit 2 with the usage line, --help exits 0 with it,
# and an output folder holding a file of the user's where the kit would put
# one exits 2 naming it, with the folder left exactly as it was. (Its
# runs that build are in kit_repro.sh.)
# Usage: tests/packaging/make_kit_args.sh [SOURCE_DIR]
set -uo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok   $*"; }
usage="usage: scripts/make-kit.sh [--no-deb] [--out DIR] [--build DIR]"

# ARGS... -> $code, $out, $err
run() {
  code=0
  "$src/scripts/make-kit.sh" "$@" >"$tmp/stdout" 2>"$tmp/stderr" || code=$?
  out=$(cat "$tmp/stdout") err=$(cat "$tmp/stderr")
}

for help in --help -h; do
  run "$help"
  [ $code -eq 0 ] && [[ $out == "$usage"* ]] && [ -z "$err" ] && ok "$help: exit 0, the usage line" ||
    fail "$help: exit $code, stdout '$out', stderr '$err'"
done

touch "$tmp/a-file"
# Usage errors: exit 2, the reason and the usage line on stderr, nothing else.
while IFS='|' read -r name args reason; do
  eval "set -- $args"
  run "$@"
  if [ $code -eq 2 ] && [ -z "$out" ] && [ "$err" = "make-kit: $reason"$'\n'"$usage   (dist/ and build/kit/ by default)" ]; then
    ok "$name: exit 2 with the usage line"
  else
    fail "$name: exit $code, stdout '$out', stderr '$err'"
  fi
done <<EOF
--out without a value|--out|--out needs a folder
--build without a value|--no-deb --build|--build needs a folder
an empty --out|--out ''|--out needs a folder
an unknown option|--bogus|unknown argument '--bogus'
a stray argument|--no-deb dist|unknown argument 'dist'
--out naming a file|--out "$tmp/a-file"|$tmp/a-file is not a folder
EOF

# A file of the user's where the kit would write one: refused, and the folder
# is not touched. Each case: what is made in the folder (shell), the file
# named in the message, and further options.
case_no=0
while IFS='|' read -r name setup blocker opts; do
  case_no=$((case_no + 1))
  dir=$tmp/out$case_no
  mkdir -p "$dir"
  (cd "$dir" && eval "$setup")
  before=$(cd "$dir" && find . -printf '%p %s %T@ %M\n' | sort; cat "$dir"/* 2>/dev/null | md5sum)
  eval "set -- --out \"\$dir\" $opts"
  run "$@"
  after=$(cd "$dir" && find . -printf '%p %s %T@ %M\n' | sort; cat "$dir"/* 2>/dev/null | md5sum)
  if [ $code -eq 2 ] && [[ $err == "make-kit: $dir/$blocker is in the way:"* ]] && [ "$before" = "$after" ]; then
    ok "$name: refused (exit 2), the folder unchanged"
  else
    fail "$name: exit $code, stderr '$err'$([ "$before" = "$after" ] || echo ', the folder changed')"
  fi
done <<'EOF'
a zip of the user's|echo mine >krand-interactive.zip; echo notes >notes.txt|krand-interactive.zip|--no-deb
a floppy image of the user's|echo mine >krand-unattended.img|krand-unattended.img|--no-deb
a file of the user's in a kit's folder|mkdir interactive; echo mine >interactive/install.exe|interactive/install.exe|--no-deb
a file where a kit's folder goes|echo mine >unattended|unattended|--no-deb
a package of the user's|echo mine >krand-setup_9.9_amd64.deb|krand-setup_9.9_amd64.deb|
a folder where the list has a file|printf 'interactive/README.TXT\n' >.make-kit-files; mkdir -p interactive/README.TXT|interactive/README.TXT|--no-deb
EOF

# A relative --out is taken from where the script is called.
mkdir -p "$tmp/caller/rel"
echo mine >"$tmp/caller/rel/krand-interactive.zip"
code=0
(cd "$tmp/caller" && "$src/scripts/make-kit.sh" --no-deb --out rel) 2>"$tmp/stderr" || code=$?
if [ $code -eq 2 ] && grep -q "^make-kit: $tmp/caller/rel/krand-interactive.zip is in the way" "$tmp/stderr"; then
  ok "a relative --out is taken from the caller's folder"
else
  fail "a relative --out: exit $code, $(cat "$tmp/stderr")"
fi
exit $status
