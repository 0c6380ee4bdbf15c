#!/usr/bin/env bash
# The step of make-kit.sh that puts the kit into the output folder
# (scripts/kit/publish.sh), killed with SIGKILL at each copy: half-way
# through copying a file into its scratch file, and just after its rename
# (before the folder's sync). After each kill every name in the folder
# holds its old bytes or its new ones, with its mode (a killed run's
# scratch files NAME.~XXXXXX aside), the user's files are untouched, and
# .make-kit-files lists every file of the kit there, each whole; the next
# run then makes the kit whole and removes the scratch files. No build is
# needed: the kits are stand-ins.
# Usage: tests/packaging/publish_kill.sh [SOURCE_DIR]
set -uo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# On tmpfs where there is one: the syncs cost nothing there, and a power
# cut is not what is tried here.
tmp=$(mktemp -d -p "$([ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok   $*"; }

# Some of a run's files, enough for each kind of place: a kit's folder, a
# zip and a floppy image beside them, the package, whose name changes with
# the version (so that the earlier run's one goes).
kit_files() { # VERSION
  printf '%s\n' interactive/install.exe unattended/RIDURIDE.DAT krand-interactive.zip \
    krand-unattended.img "krand-setup_$1_amd64.deb"
}
mapfile -t old < <(kit_files 0.0.9)
mapfile -t new < <(kit_files 0.1.0)
printf '%s\n' "${old[@]}" >"$tmp/old-list"
printf '%s\n' "${new[@]}" >"$tmp/new-list"

# Each file's old and new bytes (64 KiB, so that half a copy is a torn file).
make_tree() { # DIR WORD NAME...
  local dir=$1 word=$2 f
  shift 2
  for f in "$@"; do
    mkdir -p "$dir/$(dirname "$f")"
    yes "$word $f" | head -c 65536 >"$dir/$f"
    chmod 644 "$dir/$f"
  done
}
make_tree "$tmp/old" old "${old[@]}"
make_tree "$tmp/stage" new "${new[@]}"

# cp and mv as publish.sh runs them, each killing it (their parent) at its
# KILL_AT-th call when KILL_POINT names their moment.
mkdir "$tmp/shim"
cat >"$tmp/shim/cp" <<'EOF'
#!/usr/bin/env bash
n=$(($(cat "$SHIM_COUNT.cp" 2>/dev/null || echo 0) + 1))
echo $n >"$SHIM_COUNT.cp"
if [ "$KILL_POINT" = copy ] && [ $n -eq "$KILL_AT" ]; then
  from=${*: -2:1} to=${*: -1}
  head -c $(($(stat -c %s "$from") / 2)) "$from" >"$to"
  kill -KILL $PPID
  exit 1
fi
exec /bin/cp "$@"
EOF
cat >"$tmp/shim/mv" <<'EOF'
#!/usr/bin/env bash
n=$(($(cat "$SHIM_COUNT.mv" 2>/dev/null || echo 0) + 1))
echo $n >"$SHIM_COUNT.mv"
if [ "$KILL_POINT" = after_rename ] && [ $n -eq "$KILL_AT" ]; then
  /bin/mv "$@"
  kill -KILL $PPID
  exit 0
fi
exec /bin/mv "$@"
EOF
chmod +x "$tmp/shim/cp" "$tmp/shim/mv"

listed() { # NAME LIST...: whether NAME is one of the LIST
  local want=$1 f
  shift
  for f in "$@"; do [ "$f" = "$want" ] && return 0; done
  return 1
}

# Each file's sum and mode in a folder: NAME -> "SUM MODE", one pass of
# find and one of sha256sum (this runs a hundred times).
declare -A now
survey() { # DIR
  local sum rel mode
  now=()
  while read -r mode rel; do now[$rel]=$mode; done < <(cd "$1" && find . -type f -printf '%m %P\n')
  while read -r sum rel; do now[$rel]="$sum ${now[$rel]}"; done < <(cd "$1" &&
    find . -type f -printf '%P\0' | xargs -0 -r sha256sum)
}
declare -A sums # "old/NAME", "stage/NAME", "user/NAME" -> sum
sums_of() { # DIR PREFIX
  local sum rel
  while read -r sum rel; do sums[$2/$rel]=$sum; done < <(cd "$1" &&
    find . -type f -printf '%P\0' | xargs -0 -r sha256sum)
}

# The output folder as a killed run may leave it: every file old or new,
# whole, mode 644 and listed; the user's files as they were.
check_folder() { # WHAT
  local what=$1 out=$tmp/out rel base sum mode bad=
  mapfile -t manifest <"$out/.make-kit-files"
  survey "$out"
  for rel in "${!now[@]}"; do
    read -r sum mode <<<"${now[$rel]}"
    base=${rel%.~??????}
    if [ "$base" != "$rel" ] && { listed "$base" "${old[@]}" "${new[@]}" ||
      [ "$base" = .make-kit-files ]; }; then
      continue # a killed run's scratch file
    fi
    case $rel in
      notes.txt | interactive/MINE.TXT)
        [ "$sum" = "${sums[user/$rel]}" ] || bad+=" $rel:changed" ;;
      .make-kit-files) ;;
      *)
        if ! { listed "$rel" "${old[@]}" && [ "$sum" = "${sums[old/$rel]}" ]; } &&
          ! { listed "$rel" "${new[@]}" && [ "$sum" = "${sums[stage/$rel]}" ]; }; then
          bad+=" $rel:torn"
        fi
        [ "$mode" = 644 ] || bad+=" $rel:mode-$mode"
        listed "$rel" "${manifest[@]}" || bad+=" $rel:unlisted" ;;
    esac
  done
  for rel in "${manifest[@]}"; do
    listed "$rel" "${old[@]}" "${new[@]}" || bad+=" $rel:listed-but-not-ours"
  done
  [ -z "$bad" ] && return 0
  fail "$what:$bad"
  return 1
}

# The user's own files in the output folder, beside the kit and in a kit's
# folder.
mkdir -p "$tmp/user/interactive"
echo "the user's notes" >"$tmp/user/notes.txt"
echo "the user's file in a kit's folder" >"$tmp/user/interactive/MINE.TXT"
sums_of "$tmp/old" old
sums_of "$tmp/stage" stage
sums_of "$tmp/user" user

fresh_folder() {
  rm -rf "$tmp/out"
  cp -a "$tmp/old" "$tmp/out"
  printf '%s\n' "${old[@]}" | LC_ALL=C sort >"$tmp/out/.make-kit-files"
  cp -a "$tmp/user/." "$tmp/out/"
}

publish() {
  "$src/scripts/kit/publish.sh" "$tmp/stage" "$tmp/out" "$@" >"$tmp/log" 2>&1
}

for point in copy after_rename; do
  kills=0
  for ((at = 1; ; at++)); do
    fresh_folder
    rm -f "$tmp/count".*
    code=0
    # (in a subshell, whose report of the kill goes to the log)
    (PATH=$tmp/shim:$PATH SHIM_COUNT=$tmp/count KILL_POINT=$point KILL_AT=$at \
      publish "$tmp/old-list" "$tmp/new-list") 2>>"$tmp/log" || code=$?
    [ $code -eq 0 ] && break # it got past the last copy
    if [ $code -ne 137 ]; then
      fail "$point $at: exit $code, not killed: $(cat "$tmp/log")"
      break
    fi
    kills=$((kills + 1))
    check_folder "killed $point of copy $at" || continue
    # The next run: the kit whole, no scratch file left.
    if ! publish "$tmp/old-list" "$tmp/new-list"; then
      fail "the run after $point of copy $at: $(cat "$tmp/log")"
      continue
    fi
    check_folder "the run after $point of copy $at" || continue
    left=$(cd "$tmp/out" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
    want=$(printf '%s\n' .make-kit-files "${new[@]}" notes.txt interactive/MINE.TXT |
      LC_ALL=C sort | tr '\n' ' ')
    [ "$left" = "$want" ] || fail "after $point of copy $at and a run: $left"
    cmp -s "$tmp/out/.make-kit-files" <(printf '%s\n' "${new[@]}" | LC_ALL=C sort) ||
      fail "after $point of copy $at and a run: the list is $(cat "$tmp/out/.make-kit-files")"
  done
  # The list twice and every file: a kill at each copy.
  [ $kills -eq $((${#new[@]} + 2)) ] && ok "killed $point of each of the $kills copies" ||
    fail "killed $point of $kills copies, not $((${#new[@]} + 2))"
done
exit $status
