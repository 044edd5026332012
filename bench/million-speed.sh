#!/usr/bin/env bash
# The zip components on a tree of 1,000,000 small files (ten copies of the
# `small` corpus's shape under one root, 4.6 GB): each operation's time and
# peak memory on all cores and on 2 (taskset -c 0,1), every figure beside its
# target, each one over it flagged.
#
#   bench/million-speed.sh [--tree DIR] [--scratch DIR] [--no-zip] [--window]
#
# Without --tree the tree is generated into the scratch directory (about a
# minute; ../shared/bench/vbench-gen.c, seeds 1001 to 1010, every file and
# directory at mtime 1700000000) and removed at the end with everything
# else; --tree DIR reuses a tree made so, which is only read. --scratch (default
# $TMPDIR or /tmp) needs room for the tree, two archives and one extraction
# (about 15 GB). --no-zip leaves out `zip -5` (about three minutes), and with
# it the ratio of the full backup; --window adds the main window's own backup
# and restore of the tree beside zipbench's (bench/windowbench).
#
# The 1% update: every hundredth member of a copy of our full archive (in
# name order) is made one day older (bench/age-members.py), and the update of
# that copy from the unchanged tree takes those files again: the work of a
# tree where 1% of the files were touched, without writing to the tree. The
# updated copy must come out as the full archive, byte for byte.
#
# Times are wall-clock seconds, "cpu" user + system seconds, "mem" the peak
# resident set. Exit code 1 when a figure is over its target or a command
# failed (the table says which), 0 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { echo "usage: $0 [--tree DIR] [--scratch DIR] [--no-zip] [--window]" >&2; exit 2; }
tree="" scratch=${TMPDIR:-/tmp} refzip=1 window=0
while [ $# -gt 0 ]; do
  case $1 in
    --tree) [ $# -ge 2 ] || usage; tree=$(cd "$2" && pwd); shift ;;
    --scratch) [ $# -ge 2 ] || usage; scratch=$2; shift ;;
    --no-zip) refzip=0 ;;
    --window) window=1 ;;
    *) usage ;;
  esac
  shift
done

# Targets: peak memory of every operation, the full backup against zip -5
# (0.081 when first measured, warm), the 1% update against our full backup,
# the batches of 100 against one call, listing against unzip -l, the window
# against zipbench on the same work.
mem_target=256 full_target=0.09 pct_target=0.3 batch_target=1.25 list_target=0.3 window_target=1.2

zipbench=${ZIPBENCH:-$repo/build/release/bench/zipbench}
windowbench=${WINDOWBENCH:-$repo/build/release/bench/windowbench}
# The default drivers are brought up to date first: figures of a stale build
# would be put beside the commit of the tree.
if [ -f "$repo/build/release/build.ninja" ]; then
  targets=()
  [ -z "${ZIPBENCH:-}" ] && targets+=(zipbench)
  [ $window = 1 ] && [ -z "${WINDOWBENCH:-}" ] && targets+=(windowbench)
  [ ${#targets[@]} -eq 0 ] || cmake --build "$repo/build/release" --target "${targets[@]}" >&2
fi
[ -x "$zipbench" ] || { echo "build the release first: $zipbench missing" >&2; exit 1; }
[ $window = 0 ] || [ -x "$windowbench" ] || { echo "build the release first: $windowbench missing" >&2; exit 1; }
# shellcheck source=speed-lib.sh
. "$repo/bench/speed-lib.sh"
require_tools zip:zip unzip:unzip taskset:util-linux /usr/bin/time:time python3:python3 cc:gcc

mkdir -p "$scratch"
work=$(mktemp -d "$scratch/million-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$EPOCHREALTIME shape=1M

if [ -z "$tree" ]; then
  tree=$work/tree
  echo "generating the tree in $tree ..." >&2
  cc -O2 -o "$work/vbench-gen" "$repo/../shared/bench/vbench-gen.c"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    "$work/vbench-gen" small "$tree/part$i" $((1001 + i)) 100000 20 20 1024 8192 &
  done
  wait
  chmod -R u=rwX,go=rX "$tree"
  find "$tree" -exec touch -h -d @1700000000 {} +
fi
files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')

echo "# million-speed: $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg)," \
     "commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo
echo "## $files files, $bytes bytes"
echo
loadavg "at the start"

# Every side reads the tree from the page cache.
find "$tree" -type f -print0 | xargs -0 -r -P 4 cat >/dev/null

ours=$work/ours.zip
identical="-" same_update="" listed_all=""
for cores in all 2; do
  pin=() sfx=""
  [ $cores = 2 ] && pin=(taskset -c "0,1") sfx=2
  archive=$ours
  [ $cores = 2 ] && archive=$work/two.zip
  sync -f "$work"
  run "full$sfx" . "${pin[@]}" "$zipbench" zip "$archive" "$tree" --recurse
  if [ $cores = 2 ]; then
    identical=$(cmp -s "$ours" "$archive" && echo yes || echo NO)
    rm -f "$archive"
  fi

  cp "$ours" "$work/update.zip"
  aged=$(python3 "$repo/bench/age-members.py" "$work/update.zip" 100)
  sync -f "$work"
  run "pct$sfx" . "${pin[@]}" "$zipbench" zip "$work/update.zip" "$tree" --recurse
  same_update+=" $(cmp -s "$ours" "$work/update.zip" && echo yes || echo NO)"
  rm -f "$work/update.zip"

  mkdir -p "$work/x"  # the restore extracts into an existing directory
  run "one$sfx" . "${pin[@]}" "$zipbench" extract "$ours" "$work/x"
  listed_all+=" $(find "$work/x" -type f | wc -l)"
  settle "$work/x"
  mkdir -p "$work/x"
  run "batch$sfx" . "${pin[@]}" "$zipbench" extract --batch 100 "$ours" "$work/x"
  listed_all+="/$(find "$work/x" -type f | wc -l)"
  settle "$work/x"

  best 3 "list$sfx" . "${pin[@]}" "$zipbench" list "$ours"
done
best 3 unzipl . unzip -l "$ours"
if [ $refzip = 1 ]; then
  sync -f "$work"
  run zip "$tree" zip -q -5 -r "$work/zip.zip" .
  zipsize=$(size "$work/zip.zip")
  rm -f "$work/zip.zip"
fi
if [ $window = 1 ]; then
  sync -f "$work"
  run window . "$windowbench" "$tree" "$work" --zipbench "$zipbench"
  cp "$work/out" "$work/window.out"
fi

# row LABEL KEY [REFERENCE-KEY RATIO-TARGET] [MEM-TARGET]
row() {
  local r="-"
  [ -n "${3:-}" ] && r=$(ratio "${E[$2]}" "${E[$3]}")
  judge "$r" "${4:-}" "${M[$2]}" "${5:-}"
  printf '| %-48s | %8s | %7s | %7s | %6s | %6s | %6s | %s\n' "$1${F[$2]}" "${E[$2]}" "${C[$2]}" "${M[$2]}" \
    "${5:-}" "$r" "${4:-}" "$J"
  [ -z "${F[$2]}" ] || flagged=$((flagged + 1))
}
echo "| case | s | cpu s | mem MiB | target | ratio | target | |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
if [ $refzip = 1 ]; then
  row "zip -5 -r (one core)" zip
  row "ours, full backup, / zip -5" full zip "$full_target" $mem_target
  row "ours, full backup on 2 cores, / zip -5" full2 zip "" $mem_target
else
  row "ours, full backup" full "" "" $mem_target
  row "ours, full backup on 2 cores" full2 "" "" $mem_target
fi
row "ours, 1% changed, / our full backup" pct full "$pct_target" $mem_target
row "ours, 1% changed on 2 cores, / full on 2 cores" pct2 full2 "$pct_target" $mem_target
row "ours, extract all in one call" one "" "" $mem_target
row "ours, extract by batches of 100, / one call" batch one "$batch_target" $mem_target
row "ours, extract all in one call, 2 cores" one2 "" "" $mem_target
row "ours, extract by batches of 100, 2 cores, / one call" batch2 one2 "$batch_target" $mem_target
row "unzip -l (fastest of 3)" unzipl
row "ours, list (fastest of 3), / unzip -l" list unzipl "$list_target" $mem_target
row "ours, list on 2 cores (fastest of 3)" list2 "" "" $mem_target

echo
if [ $refzip = 1 ]; then
  echo "- size: ours $(size "$ours") B, zip -5 $zipsize B: ratio $(ratio "$(size "$ours")" "$zipsize")"
fi
echo "- archives of all cores and of 2 cores identical: $identical"
echo "- 1% update: $aged members aged; the updated copy is the full archive again (all cores, 2 cores):$same_update"
echo "- files extracted (one call/batches, all cores then 2 cores):$listed_all of $files"
case "$identical$same_update" in *NO*) flagged=$((flagged + 1)) ;; esac
for n in $listed_all; do [ "$n" = "$files/$files" ] || flagged=$((flagged + 1)); done
if [ $window = 1 ]; then
  echo
  echo "## the main window beside zipbench (bench/windowbench; target $window_target)"
  echo
  grep -E '^\|' "$work/window.out" || true
  grep -E '^(restore, window|peak memory|- |  largest gap)' "$work/window.out" || true
  echo "- peak memory of the window's process: ${M[window]} MiB"
  # The window bench judges its own checks (exit code) and prints each ratio's verdict.
  [ -z "${F[window]}" ] || flagged=$((flagged + 1))
  flagged=$((flagged + $(grep -c '^|.*| MISSED |$' "$work/window.out" || true)))
fi
loadavg "- at the end"
echo
echo "whole run: $(elapsed "$started" "$EPOCHREALTIME") s; $flagged figure(s) over their target or failed"
[ "$flagged" -eq 0 ]
