#!/usr/bin/env bash
# Runs the fuzz targets for a fixed time over their seeds and the inputs kept
# in the repository, one process (one core) per target, all in parallel.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS WORK_DIR [TARGET...]
#
# BUILD_DIR is a VERMANTO_FUZZ build; each target's new corpus, findings
# (crash-*, leak-*, timeout-*, oom-*) and log go to WORK_DIR/TARGET. Leaks
# count as findings; tests/lsan.supp lists what is not ours. The files the
# targets write for each input go to a directory under FUZZ_TMPDIR (default
# /dev/shm when writable: the add syncs its archive to the disk, six times
# slower on a real one), removed at the end.
# Archives written by other tools are read in place from ../shared/fixtures
# when it exists. KEEP_GOING=1 (long runs) goes on after a finding instead of
# stopping. Exit status 1 when any target found something.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(cd "$here/../../.." && pwd)/shared/fixtures
[ $# -ge 3 ] || { echo "usage: $0 BUILD_DIR SECONDS WORK_DIR [TARGET...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
seconds=$2
mkdir -p "$3"
work=$(cd "$3" && pwd)
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(script archive split update)

tmpbase=${FUZZ_TMPDIR:-}
[ -n "$tmpbase" ] || { [ -d /dev/shm ] && [ -w /dev/shm ] && tmpbase=/dev/shm; } || tmpbase=$work
tmps=()
trap 'rm -rf "${tmps[@]}"' EXIT

pids=()
for t in "${targets[@]}"; do
  dir=$work/$t
  mkdir -p "$dir/corpus"
  tmp=$(mktemp -d "$tmpbase/vermanto-fuzz-$t-XXXXXX")
  tmps+=("$tmp")
  corpora=("$dir/corpus")
  for d in "$here/seeds/$t" "$here/regressions/$t"; do [ -d "$d" ] && corpora+=("$d"); done
  if [ "$t" != script ] && [ -d "$fixtures" ]; then
    corpora+=("$fixtures/generated")
    for d in "$fixtures"/peer-zips/*/; do corpora+=("${d%/}"); done
  fi
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=100000
           -artifact_prefix="$dir/" -print_final_stats=1)
  [ "${KEEP_GOING:-0}" = 1 ] && options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  TMPDIR=$tmp QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$here/../lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/fuzz_$t" "${options[@]}" "${corpora[@]}" >"$dir/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}"
  rc=$?
  found=$(find "$work/$t" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) |
          wc -l)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$t/log" | tail -1 | grep -o '[0-9]*$')
  # With KEEP_GOING the runs are counted in the progress lines ("#N: cov: ...").
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$work/$t/log" | tail -1 | tr -d '#')
  echo "fuzz_$t: exit $rc, ${runs:-?} runs, $found finding(s) in $work/$t"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -m1 -A12 -E '^==[0-9]+==ERROR|runtime error|fuzz check failed|ALARM|out-of-memory|detected memory leaks' "$work/$t/log" >&2
  fi
done
exit $status
