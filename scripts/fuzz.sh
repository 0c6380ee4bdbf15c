#!/usr/bin/env bash
# Builds the libFuzzer programs (fuzz preset: clang with the sanitizers)
# and runs each for a bounded time on a working copy of its seed corpus and
# saved reproducers. A finding fails the script; the input is printed in
# base64 and hex, and kept under build/fuzz/work/artifacts. Each target's
# inputs a second are reported.
#
# Usage: scripts/fuzz.sh [target...]     (all targets by default)
#   FUZZ_SECONDS   time per target (60)
#   FUZZ_RUNS      stop each target after this many inputs instead (0: no limit)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
runs=${FUZZ_RUNS:-0}
all=(reader_interactive reader_unattended timing_block_interactive timing_block_unattended
     regfile dialog_script hive hive_own hive_log edid modeline)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

work=build/fuzz/work
failed=()
for t in "${targets[@]}"; do
  bin=build/fuzz/fuzz/fuzz_$t
  corpus=$work/corpus/$t
  artifacts=$work/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/* # only this run's findings are reported
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  if [ -d fuzz/regressions/"$t" ]; then
    cp -n fuzz/regressions/"$t"/* "$corpus"/ 2>/dev/null || true
  fi
  args=(-max_total_time="$seconds" -runs="$((runs > 0 ? runs : -1))" -timeout=10
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f fuzz/dict/"$t".dict ] && args+=(-dict=fuzz/dict/"$t".dict)
  # The targets' own output (message boxes, script errors) is noise here;
  # the fuzzer's report and a failed check's summary still come through.
  args+=(-close_fd_mask=3)
  echo "=== fuzz_$t: $([ "$seconds" -gt 0 ] && echo "${seconds}s" || echo "no time limit")$([ "$runs" -gt 0 ] && echo ", $runs inputs")"
  log=$work/$t.log
  set +e
  start=$(date +%s.%N)
  "$bin" "${args[@]}" "$corpus" >"$log" 2>&1
  rc=$?
  end=$(date +%s.%N)
  set -e
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ -n "$units" ]; then
    awk -v n="$units" -v s="$start" -v e="$end" -v t="$t" \
      'BEGIN { printf "fuzz_%s: %d inputs in %.1f s, %.0f inputs/s\n", t, n, e - s, n / (e - s) }'
  fi
  if [ $rc -ne 0 ]; then
    failed+=("$t")
    echo "--- fuzz_$t FAILED (exit $rc); end of its log:"
    tail -n 60 "$log"
    for f in "$artifacts"/*; do
      [ -f "$f" ] || continue
      echo "--- reproducer $f ($(wc -c <"$f") bytes), base64:"
      base64 "$f"
      echo "--- hex:"
      od -An -tx1 -v "$f" | head -n 200
    done
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  echo "replay one with: build/fuzz/fuzz/fuzz_<target> <reproducer>" >&2
  exit 1
fi
echo "fuzzing: no findings"
