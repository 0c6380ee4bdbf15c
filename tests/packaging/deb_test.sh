#!/usr/bin/env bash
# The Debian package, unpacked into a scratch root with dpkg -x, and each
# of its programs run from there: each with --help and --version (the
# package's version), resdat on the bundled kit files, both installers on
# copies of the bundled sample setups, krand-showkey on the registry file
# they wrote. Its documentation as Debian keeps it (gzipped man pages that
# render without a warning, a machine-readable copyright file, the guides),
# lintian's verdict: no error; and the first example of each program's
# page, run as it is printed.
# Usage: tests/packaging/deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok   $*"; }

# Dependencies: the packages of the libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libhivex0 libxcvt0 libncurses6 libc6 libstdc++6; do
  [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]] || fail "Depends lacks $pkg: $depends"
done
ok "Depends: $depends"

root=$tmp/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
progs=(krand-install-interactive krand-install-unattended krand-showkey resdat)
[ "$(ls "$bin" | tr '\n' ' ')" = "${progs[*]} " ] || fail "usr/bin holds: $(ls "$bin" | tr '\n' ' ')"
version=$(dpkg-deb -f "$deb" Version)
for p in "${progs[@]}"; do
  page=$root/usr/share/man/man1/$p.1.gz
  if [ ! -f "$page" ]; then
    fail "no gzipped man page for $p: $(ls "$root/usr/share/man/man1" | tr '\n' ' ')"
  elif ! gzip -t "$page" || [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" != 0000000000 ]; then
    # gzip -n: no name (flag byte) nor time stamp, so the same bytes from every build
    fail "man page of $p: not gzipped with -n"
  elif warn=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) && [ -n "$warn" ]; then
    fail "man page of $p: $warn"
  else
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
      zgrep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "man page of $p has no $section"
    done
  fi
  # --help and --version answer at once, and write nothing.
  out=$(cd "$tmp" && env -i HOME="$tmp/home" PATH=/usr/bin:/bin "$bin/$p" --version </dev/null) ||
    fail "$p --version exits $?"
  [[ $out == "$p "*" $version" ]] || fail "$p --version says '$out', the package is $version"
  out=$(cd "$tmp" && env -i HOME="$tmp/home" PATH=/usr/bin:/bin "$bin/$p" --help </dev/null) ||
    fail "$p --help exits $?"
  [[ $out == "usage: $p "* ]] || fail "$p --help begins: ${out%%$'\n'*}"
  [ ! -e "$tmp/home" ] || fail "$p --help or --version wrote into HOME: $(find "$tmp/home")"
  # Nothing may point back into the build tree.
  if readelf -d "$bin/$p" | grep -Eq 'R(UN)?PATH'; then
    fail "$p carries a library search path: $(readelf -d "$bin/$p" | grep -E 'R(UN)?PATH')"
  fi
done
ok "programs, man pages, --help and --version ($version)"

# /usr/share/doc/krand-setup as Debian keeps it.
doc=$root/usr/share/doc/krand-setup
for f in copyright changelog.gz offline.md dialog-script.md; do
  [ -f "$doc/$f" ] || fail "no $doc/$f"
done
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable: $(head -1 "$doc/copyright")"
grep -q '^Files: \*$' "$doc/copyright" || fail "copyright has no Files: * paragraph"
zgrep -q "^krand-setup ($version) " "$doc/changelog.gz" || fail "changelog.gz does not name $version"
cmp -s "$doc/offline.md" "$(dirname "$0")/../../docs/offline.md" || fail "offline.md is not the guide"
ok "documentation"

# lintian: no error. Its warnings and notes are printed for the record.
if command -v lintian >/dev/null; then
  if report=$(lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges'; exit "${PIPESTATUS[0]}"); then
    ok "lintian: no error"
  else
    fail "lintian: $report"
  fi
  [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/     /'
else
  fail "lintian is not installed (scripts/install-deps.sh lintian)"
fi

# resdat
out=$("$bin/resdat" --help) || fail "resdat --help exits $?"
[[ $out == *check* && $out == *edid* ]] || fail "resdat --help does not list its commands: $out"
share=$root/usr/share/krand-setup/sample
"$bin/resdat" check "$share/unattended/system32/RIDURIDE.DAT" "$share/interactive/system32/RADUDIVA.DAT" ||
  fail "resdat check refuses the bundled kit files"
printf 'not a timing file\n' >"$tmp/bad.dat"
rc=0; "$bin/resdat" check "$tmp/bad.dat" >/dev/null 2>&1 || rc=$?
[ $rc -eq 1 ] || fail "resdat check of a broken file exits $rc, want 1"
ok "resdat"

# The unattended installer on a copy of its sample setup. The record is
# VESA's 800x600 at 60 Hz (40 MHz as hex 0FA0 in 10 kHz units; H 800
# active, 40 front porch, 128 sync, 88 back porch; V 600, 1, 4, 23; both
# polarities positive), the sample key's default mode.
cp -r "$share/unattended" "$tmp/unattended"
rc=0; W32_SYSTEM_DIR=$tmp/unattended/system32 W32_REGISTRY=$tmp/unattended/registry.reg \
  "$bin/krand-install-unattended" 2>"$tmp/unattended.err" || rc=$?
[ $rc -eq 1 ] || fail "krand-install-unattended exits $rc, want 1: $(cat "$tmp/unattended.err")"
added=$({ diff "$share/unattended/registry.reg" "$tmp/unattended/registry.reg" || true; } | sed -n 's/^> //p' | tr -d ' \\\r\n')
want='"BusType"=dword:00000003"MemBase"=dword:a0000000"MemSize"=dword:00000002"MemConfig"=dword:00000001'
want+='"FontSize"=dword:00000000"MonitorType"="Generic"'
want+='"CrtTiming"=hex:a0,0f,00,00,80,00,00,00,58,00,00,00,20,03,00,00,28,00,00,00,00,00,00,00,01,00,00,00,'
want+='3c,00,00,00,04,00,00,00,17,00,00,00,58,02,00,00,01,00,00,00,00,00,00,00,01,00,00,00'
[ "$added" = "$want" ] || fail "krand-install-unattended wrote: $added"
shown=$(W32_REGISTRY=$tmp/unattended/registry.reg "$bin/krand-showkey") || fail "krand-showkey exits $?"
[[ $shown == *MonitorType*Generic* && $shown == *CrtTiming* ]] || fail "krand-showkey shows: $shown"
# Without its data file: exit 0, the registry as it was.
mkdir "$tmp/empty"
cp "$share/unattended/registry.reg" "$tmp/empty/registry.reg"
rc=0; W32_SYSTEM_DIR=$tmp/empty W32_REGISTRY=$tmp/empty/registry.reg "$bin/krand-install-unattended" 2>/dev/null || rc=$?
[ $rc -eq 0 ] || fail "krand-install-unattended without RIDURIDE.DAT exits $rc, want 0"
cmp -s "$tmp/empty/registry.reg" "$share/unattended/registry.reg" || fail "the failed run changed the registry"
ok "krand-install-unattended and krand-showkey"

# The interactive installer, its dialog driven from standard input.
cp -r "$share/interactive" "$tmp/interactive"
rc=0; out=$(printf 'dblclick "Super VGA 800x600"\nclick 105\nclick 114\nclick 1\n' |
  W32_DIALOG=script W32_SYSTEM_DIR=$tmp/interactive/system32 W32_REGISTRY=$tmp/interactive/registry.reg \
  "$bin/krand-install-interactive" 2>&1) || rc=$?
[ $rc -eq 1 ] || fail "krand-install-interactive exits $rc, want 1: $out"
reg=$(tr -d '\r' <"$tmp/interactive/registry.reg")
for line in '"Monitortype"="Super VGA 800x600"' '"Memsize"=dword:00000002' '"Fontsize"=dword:00000001' \
            '"Membase"=dword:a0000000'; do
  grep -qxF "$line" <<<"$reg" || fail "krand-install-interactive did not write $line"
done
grep -q '^"Crttiming"=hex:' <<<"$reg" || fail "krand-install-interactive wrote no Crttiming"
ok "krand-install-interactive"

# The first example of each page, as the page shows it, run with the
# package's files where the scratch root has them.
for page in krand-install-interactive krand-install-unattended krand-showkey; do
  script=$(zcat "$root/usr/share/man/man1/$page.1.gz" | awk '/^\.EX$/ { on = 1; next } /^\.EE$/ { exit } on' |
    sed -e 's/\\e/\\/g' -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' \
        -e "s#/usr/share/krand-setup#$root/usr/share/krand-setup#g" -e "s#/tmp/try#$tmp/try#g")
  rc=0; out=$(PATH="$bin:$PATH" bash -c "$script" 2>"$tmp/example.err") || rc=$?
  [ $rc -eq 0 ] || fail "the example of $page exits $rc: $(cat "$tmp/example.err")"
  case $page in
    krand-install-*) [[ $out == 1$'\n'registry:* ]] || fail "the example of $page prints: $out" ;;
    krand-showkey) [[ $out == registry:*DefaultSettings.VRefresh* ]] || fail "the example of $page prints: $out" ;;
  esac
  [[ $page != krand-install-interactive || $out == *'"Monitortype" REG_SZ "Super VGA 800x600"'* ]] ||
    fail "the example of $page did not choose the monitor: $out"
done
ok "the man pages' first examples"
exit $status
