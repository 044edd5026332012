#!/usr/bin/env bash
# Speed of the zip components, side by side with the reference tools, in one
# run on the benchmark corpora (built by ../shared/bench/make-corpus.sh): full
# backup, update after 1% of the files changed, update with nothing changed,
# extraction on all cores and on 2 (in one call, and by batches of 100 names
# as the restore hands them over), listing, start time, peak memory. Each of
# our figures is held against its target, memory included (96 MiB on small,
# 128 MiB otherwise); the last line counts those missed. The tree of a million
# files has a script of its own (million-speed.sh), and so has the growth of
# memory with the number of files (memory-per-file.sh).
#
#   bench/backup-speed.sh [CORPUS_DIR] [SHAPE...]     (shapes: mixed small large)
#
# CORPUS_DIR defaults to /tmp/vermanto-corpus; archives and extractions go to a
# scratch directory beside it, removed at the end. ZIPBENCH overrides the driver
# (default build/release/bench/zipbench). Times are wall-clock seconds, "cpu" is
# user + system seconds, "mem" the peak resident set. A ratio is our time over
# the reference's; every target is an upper bound.
#
# The 1% change gives every hundredth file (in name order) a newer time, its
# content as it was: reading and deflating it is the same work. Our archive and
# a copy of zip's see the same change. A corpus of fewer than 100 files (large)
# has no 1% change.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-/tmp/vermanto-corpus}
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(mixed small large)
zipbench=${ZIPBENCH:-$repo/build/release/bench/zipbench}
# The default driver is brought up to date first: figures of a stale build
# would be put beside the commit of the tree.
if [ -z "${ZIPBENCH:-}" ] && [ -f "$repo/build/release/build.ninja" ]; then
  cmake --build "$repo/build/release" --target zipbench >&2
fi
[ -x "$zipbench" ] || { echo "build the release first: $zipbench missing" >&2; exit 1; }
# shellcheck source=speed-lib.sh
. "$repo/bench/speed-lib.sh"
require_tools zip:zip unzip:unzip 7zz:7zip taskset:util-linux /usr/bin/time:time

mkdir -p "$corpus"
bash "$repo/../shared/bench/make-corpus.sh" "$corpus" all >&2
work=$(mktemp -d "$corpus/.bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$EPOCHREALTIME shape=""

declare -A N=([unzip]="unzip" [7zx]="7zz x" [unzip2]="unzip" [7zx2]="7zz x")  # names of the references
# faster KEY A B: KEY becomes whichever of A and B took less time.
faster() {
  local k=$2
  awk -v a="${E[$3]}" -v b="${E[$2]}" 'BEGIN { exit !(a < b) }' && k=$3
  E[$1]=${E[$k]} C[$1]=${C[$k]} M[$1]=${M[$k]} K[$1]=${K[$k]} F[$1]=${F[$k]} N[$1]=${N[$k]}
}
# row LABEL KEY [REFERENCE-KEY TARGET]: our rows (LABEL "ours...") are also
# held against the shape's memory target.
row() {
  local r="-" mt=""
  [ -n "${3:-}" ] && r=$(ratio "${E[$2]}" "${E[$3]}")
  [[ $1 == ours* ]] && mt=$mem_target
  judge "$r" "${4:-}" "${M[$2]}" "$mt"
  printf '| %-52s | %8s | %7s | %7s | %6s | %6s | %-6s | %s\n' "$1${F[$2]}" "${E[$2]}" "${C[$2]}" "${M[$2]}" "$mt" "$r" "${4:-}" "$J"
}
header() {
  echo "| case | s | cpu s | mem MiB | target | ratio | target | |"
  echo "|---|---:|---:|---:|---:|---:|---:|---|"
}

echo "# backup-speed: $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg)," \
     "commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"

# Start time: the driver alone (usage error) and listing an empty archive,
# fastest of 20, beside a process that does nothing.
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$work/empty.zip"
startup() { # N COMMAND...: fastest of N runs, in milliseconds
  local n=$1 i t0 t1 bestms=""
  shift
  for ((i = 0; i < n; ++i)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    t1=$(now)
    bestms=$(awk -v a="$t0" -v b="$t1" -v c="$bestms" 'BEGIN { d = (b - a) * 1000; if (c == "" || d < c) c = d; printf "%.2f", c }')
  done
  echo "$bestms"
}
echo
echo "## start time (fastest of 20, ms)"
echo "| case | ms |"
echo "|---|---:|"
echo "| /bin/true | $(startup 20 /bin/true) |"
echo "| zipbench (usage) | $(startup 20 "$zipbench") |"
echo "| zipbench list of an empty archive | $(startup 20 "$zipbench" list "$work/empty.zip") |"
echo "| unzip -l of an empty archive | $(startup 20 unzip -l "$work/empty.zip") |"
"$zipbench" list "$work/empty.zip" >/dev/null 2>&1 || echo "(zipbench list of an empty archive failed)"

for shape in "${shapes[@]}"; do
  src="$corpus/$shape"
  ours="$work/ours.zip" ref="$work/zip.zip"
  settle "$work"/*.zip "$work"/x-*
  echo
  echo "## $shape ($(grep '^summary=' "$corpus/$shape.manifest" | cut -d= -f2-))"
  echo
  loadavg "at the start"
  header

  # Every side reads the corpus from the page cache.
  find "$src" -type f -print0 | xargs -0 -r -P 4 cat >/dev/null

  # Full backup. The no-verify run follows at once, with the corpus as warm.
  run ours . "$zipbench" zip "$ours" "$src" --recurse
  run nover . "$zipbench" zip "$work/nover.zip" "$src" --recurse --no-verify
  rm -f "$work/nover.zip"
  run two . taskset -c 0,1 "$zipbench" zip "$work/two.zip" "$src" --recurse
  identical=$(cmp -s "$ours" "$work/two.zip" && echo yes || echo NO)
  rm -f "$work/two.zip"
  run zip "$src" zip -q -5 -r "$ref" .

  # Nothing changed: both update their own archive (zip's on a copy). Each
  # update starts with the disk quiet: the write-back of the archive or copy
  # just made would otherwise slow down whichever side runs first.
  sync -f "$work"
  run again . "$zipbench" zip "$ours" "$src" --recurse
  cp "$ref" "$work/zipu.zip"
  sync -f "$work"
  run zipu "$src" zip -q -5 -r -u "$work/zipu.zip" .

  # 1% changed: the same touch for both, each updating its own archive.
  find "$src" -type f | LC_ALL=C sort | awk 'NR % 100 == 0' >"$work/changed"
  pct=0
  if [ -s "$work/changed" ]; then
    pct=1
    cp "$ref" "$work/zipu.zip"
    xargs -a "$work/changed" -d '\n' touch -d @1700086400
    sync -f "$work"
    run pct . "$zipbench" zip "$ours" "$src" --recurse
    sync -f "$work"
    run zipupct "$src" zip -q -5 -r -u "$work/zipu.zip" .
    xargs -a "$work/changed" -d '\n' touch -d @1700000000
  fi
  rm -f "$work/zipu.zip"

  # Extraction of our archive by each tool, on all cores and on cores 0 and 1.
  for cores in all 2; do
    pin=() sfx=""
    [ $cores = 2 ] && pin=(taskset -c 0,1) sfx=2
    run "unzip$sfx" . "${pin[@]}" unzip -q "$ours" -d "$work/x-unzip"
    settle "$work/x-unzip"
    run "7zx$sfx" . "${pin[@]}" 7zz x -y "-o$work/x-7zz" "$ours"
    settle "$work/x-7zz"
    mkdir -p "$work/x-ours"  # the restore extracts into an existing directory
    run "ourx$sfx" . "${pin[@]}" "$zipbench" extract "$ours" "$work/x-ours"
    settle "$work/x-ours"
    # As the restore hands the names over: batches of 100.
    mkdir -p "$work/x-ours"
    run "ourb$sfx" . "${pin[@]}" "$zipbench" extract --batch 100 "$ours" "$work/x-ours"
    settle "$work/x-ours"
    faster "refx$sfx" "unzip$sfx" "7zx$sfx"
  done

  best 5 list . "$zipbench" list "$ours"
  best 5 unzipl . unzip -l "$ours"

  mem_target=128
  [ "$shape" = small ] && mem_target=96
  full_target=0.06
  [ "$shape" = small ] && full_target=0.07
  row "zip -5 -r (one core: zip is single-threaded)" zip
  row "ours, full backup, / zip -5" ours zip "$full_target"
  row "ours, full backup without reading back, / zip -5" nover zip
  row "ours, full backup on 2 cores, / zip -5" two zip
  row "zip -u, nothing changed" zipu
  row "ours, nothing changed, / zip -u" again zipu 0.4
  if [ $pct = 1 ]; then
    row "zip -u, 1% of files changed" zipupct
    row "ours, 1% changed, / zip -u" pct zipupct 0.5
    row "ours, 1% changed, / our full backup" pct ours 0.35
  fi
  row "unzip" unzip
  row "7zz x" 7zx
  row "ours, extract all, / ${N[refx]}" ourx refx 0.25
  row "ours, extract by batches of 100, / one call" ourb ourx 1.25
  row "unzip, 2 cores" unzip2
  row "7zz x, 2 cores" 7zx2
  row "ours, extract all on 2 cores, / ${N[refx2]}, 2 cores" ourx2 refx2 0.6
  row "ours, extract by batches of 100 on 2 cores, / one call" ourb2 ourx2 1.25
  row "unzip -l (fastest of 5)" unzipl
  row "ours, list (fastest of 5), / unzip -l" list unzipl 0.3

  sr=$(ratio "$(size "$ours")" "$(size "$ref")")
  echo
  echo "- size: ours $(size "$ours") B, zip -5 $(size "$ref") B: ratio $sr, target 1.0: $(verdict "$sr" 1.0)"
  echo "- reading back: $(awk -v a="${E[ours]}" -v b="${E[nover]}" 'BEGIN { printf "%.1f%%", (a - b) * 100 / a }') of the full backup"
  echo "- archives of all cores and of 2 cores identical: $identical"
  loadavg "- at the end"
done
echo
echo "whole run: $(elapsed "$started" "$EPOCHREALTIME") s; $flagged figure(s) over their target"
