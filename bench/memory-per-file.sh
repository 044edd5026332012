#!/usr/bin/env bash
# What the zip components' peak memory grows by with each file: every
# operation (full backup, 1% update, extraction in one call and by batches of
# 100, listing) on two trees of tiny files, 10,000 and 50,000; the growth is
# the difference of the two peaks over the 40,000 files between them. Memory
# that grows with the number of files should cost tens of bytes per file.
#
#   bench/memory-per-file.sh [BOUND]
#
# BOUND (default 128) is the most bytes per file allowed for each operation:
# about what a compact record of each member costs (the central record of
# one of these members, name included, is some 90 bytes), where today a
# backup holds half a kilobyte per file and an extraction more than one.
# The figures are peak counts, not times, so the check does not depend on the
# machine's load. What the compressing threads hold at the peak varies by a
# few MiB from run to run: a backup, an update and a listing count by the
# smallest of three runs; an extraction varies far less and runs once (the
# files it writes cost more time than the rest). About ten seconds; a few
# with TMPDIR on a tmpfs. Exit code 1 when an operation grows by more than
# BOUND per file or a command fails. ZIPBENCH overrides the driver (default
# build/release/bench/zipbench).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bound=${1:-128}
zipbench=${ZIPBENCH:-$repo/build/release/bench/zipbench}
if [ -z "${ZIPBENCH:-}" ] && [ -f "$repo/build/release/build.ninja" ]; then
  cmake --build "$repo/build/release" --target zipbench >&2
fi
[ -x "$zipbench" ] || { echo "build the release first: $zipbench missing" >&2; exit 1; }
for tool in /usr/bin/time:time python3:python3 cc:gcc; do
  command -v "${tool%%:*}" >/dev/null || { echo "missing ${tool%%:*} (package ${tool#*:}): bash scripts/setup" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/memory-per-file.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# peak RUNS KEY COMMAND...: the smallest peak resident set (KiB) of RUNS runs.
declare -A P
peak() {
  local runs=$1 key=$2 m best="" i
  shift 2
  for ((i = 0; i < runs; ++i)); do
    if ! /usr/bin/time -f %M -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "FAILED: $*" >&2
      tail -3 "$work/err" >&2
      failed=1
    fi
    m=$(tail -1 "$work/time")
    [ -n "$best" ] && [ "$best" -le "$m" ] || best=$m
    [ "$key" != update ] || cp "$work/aged.zip" "$work/update.zip"
  done
  P[$key]=$best
}

cc -O2 -o "$work/vbench-gen" "$repo/../shared/bench/vbench-gen.c"
small=${MEMORY_SMALL_TREE:-10000} large=${MEMORY_LARGE_TREE:-50000}
ops=(backup update extract batches list)
for n in $small $large; do
  tree=$work/tree$n
  "$work/vbench-gen" small "$tree" 4001 "$n" 10 10 16 256
  find "$tree" -exec touch -h -d @1700000000 {} +
  archive=$work/full$n.zip
  peak 3 "backup" "$zipbench" zip "$archive" "$tree" --recurse
  # The 1% update takes again every hundredth file, the tree left as it is
  # (bench/age-members.py); each run starts from the same aged copy.
  cp "$archive" "$work/aged.zip"
  python3 "$repo/bench/age-members.py" "$work/aged.zip" 100 >/dev/null
  cp "$work/aged.zip" "$work/update.zip"
  peak 3 "update" "$zipbench" zip "$work/update.zip" "$tree" --recurse
  mkdir -p "$work/x"
  # Each extraction starts from an empty directory: the one the driver
  # execs into is emptied just before.
  # shellcheck disable=SC2016
  peak 1 "extract" sh -c 'rm -rf "$2"/* && exec "$0" extract "$1" "$2"' "$zipbench" "$archive" "$work/x"
  # shellcheck disable=SC2016
  peak 1 "batches" sh -c 'rm -rf "$2"/* && exec "$0" extract --batch 100 "$1" "$2"' "$zipbench" "$archive" "$work/x"
  rm -rf "$work/x"
  peak 3 "list" "$zipbench" list "$archive"
  for op in "${ops[@]}"; do P[$op$n]=${P[$op]}; done
  rm -rf "$tree"
done

echo "# memory-per-file: $(nproc) cores, commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo
echo "| operation | peak KiB, $small files | peak KiB, $large files | bytes per file | bound | |"
echo "|---|---:|---:|---:|---:|---|"
for op in "${ops[@]}"; do
  per=$(awk -v a="${P[$op$small]}" -v b="${P[$op$large]}" -v n=$((large - small)) \
    'BEGIN { printf "%.0f", (b - a) * 1024 / n }')
  verdict=ok
  if [ "$per" -gt "$bound" ]; then verdict=OVER; failed=1; fi
  echo "| $op | ${P[$op$small]} | ${P[$op$large]} | $per | $bound | $verdict |"
done
exit $failed
