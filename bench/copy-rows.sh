#!/usr/bin/env bash
# Time of the copy rows in a whole run of vermanto-esegui on the `mixed` corpus
# (built by ../shared/bench/make-corpus.sh), side by side with another build
# of it when one is given:
#
#   bench/copy-rows.sh [CORPUS_DIR] [COPY_DIR]
#
#   first backup        a script with the archive row alone, no archive yet
#   first backup + copy the archive row and one copy row, nothing there yet
#                       (the copy's share is the difference of the two)
#   unchanged           the same script again, nothing changed: the archive is
#                       left as it is, and the copy is already there
#
# Each case is the best of RUNS (default 3). With DROP=1 (the default when
# COPY_DIR is given) the copy's pages are dropped from the cache before each
# unchanged run, as for a medium plugged in again: what is compared is read
# from the medium.
#
# CORPUS_DIR defaults to /tmp/vermanto-corpus. The archive goes to a scratch
# directory beside the corpus; the copy to COPY_DIR when given (a slow medium:
# a loop device, a stick), otherwise beside the archive. ESEGUI is the runner
# timed (default build/release/vermanto-esegui, built from the tree first);
# REFERENCE, when set, another runner timed the same way (a build of an earlier
# commit), and a ratio is ours over the reference's. Each run starts with the
# disks synced. Times are wall-clock seconds.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-/tmp/vermanto-corpus}
copyDir=${2:-}
esegui=${ESEGUI:-$repo/build/release/vermanto-esegui}
if [ -z "${ESEGUI:-}" ] && [ -f "$repo/build/release/build.ninja" ]; then
  cmake --build "$repo/build/release" --target vermanto-esegui >&2
fi
[ -x "$esegui" ] || { echo "build the release first: $esegui missing" >&2; exit 1; }
reference=${REFERENCE:-}
[ -z "$reference" ] || [ -x "$reference" ] || { echo "REFERENCE $reference is not executable" >&2; exit 1; }

mkdir -p "$corpus"
bash "$repo/../shared/bench/make-corpus.sh" "$corpus" mixed >&2
corpus=$(cd "$corpus" && pwd)
work=$(mktemp -d "$corpus/.copy-rows.XXXXXX")
copyBase=$work
if [ -n "$copyDir" ]; then copyBase=$(mktemp -d "$(cd "$copyDir" && pwd)/.copy-rows.XXXXXX"); fi
trap 'rm -rf "$work" ${copyDir:+"$copyBase"}' EXIT
export XDG_CONFIG_HOME=$work/config  # no drives folder: C: is /

win() { local p=${1//\//\\}; echo "C:$p"; }
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
lesser() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# script WS COPY: the workspace's script; with COPY "yes" it has the copy row.
script() {
  {
    printf 'DIRECTORY ORIGINE = %s\r\n' "$(win "$corpus/mixed")"
    printf 'OPZIONE = COMPRIMI SOTTODIRECTORY\r\n'
    printf 'COMPRIMI IN = %s\r\n' "$(win "$1/OUT/MIXED.ZIP")"
    if [ "$2" = yes ]; then printf 'COPIA FILE COMPRESSO IN = %s\r\n' "$(win "$3/COPIE")"; fi
  } >"$1/VERMANTO.TXT"
}
# timed BIN WS: one quiet run, its seconds on stdout.
timed() {
  local t0 t1 rc=0
  sync
  t0=$(now)
  "$1" --quiet "$2" >"$work/out" 2>&1 || rc=$?
  t1=$(now)
  [ $rc -eq 0 ] || { echo "FAILED ($rc): $1 $2" >&2; cat "$work/out" >&2; exit 1; }
  elapsed "$t0" "$t1"
}
# measure NAME BIN: sets A[NAME] (first backup), B[NAME] (first backup + copy),
# U[NAME] (unchanged), each the best of $RUNS.
runs=${RUNS:-3}
drop=${DROP:-$([ -n "$copyDir" ] && echo 1 || echo 0)}
declare -A A B U
measure() {
  local name=$1 bin=$2 i t
  local ws=$work/$name dest=$copyBase/$name
  for ((i = 0; i < runs; ++i)); do
    rm -rf "$ws" "$dest" && mkdir -p "$ws" && script "$ws" no
    echo "$name: first backup ($((i + 1))/$runs)" >&2
    t=$(timed "$bin" "$ws")
    A[$name]=$(lesser "${A[$name]:-$t}" "$t")
  done
  for ((i = 0; i < runs; ++i)); do
    rm -rf "$ws" "$dest" && mkdir -p "$ws" "$dest" && script "$ws" yes "$dest"
    echo "$name: first backup and copy ($((i + 1))/$runs)" >&2
    t=$(timed "$bin" "$ws")
    B[$name]=$(lesser "${B[$name]:-$t}" "$t")
  done
  for ((i = 0; i < runs; ++i)); do
    echo "$name: unchanged ($((i + 1))/$runs)" >&2
    if [ "$drop" = 1 ]; then dd if="$dest/COPIE/MIXED.ZIP" iflag=nocache count=0 status=none; fi
    t=$(timed "$bin" "$ws")
    U[$name]=$(lesser "${U[$name]:-$t}" "$t")
  done
  cmp -s "$ws/OUT/MIXED.ZIP" "$dest/COPIE/MIXED.ZIP" || { echo "$name: the copy differs from the archive" >&2; exit 1; }
  rm -rf "$ws" "$dest"
}

measure ours "$esegui"
[ -z "$reference" ] || measure reference "$reference"

echo "mixed: $(stat -c %s "$corpus/mixed.manifest" >/dev/null && grep '^summary=' "$corpus/mixed.manifest" | cut -d= -f2-)"
echo "copy to: ${copyDir:-beside the archive} ($(df --output=source,fstype "$copyBase" | tail -1 | tr -s ' ')), copy's cache dropped before an unchanged run: $([ "$drop" = 1 ] && echo yes || echo no)"
echo "| case | ours s | reference s | ratio |"
echo "|---|---|---|---|"
row() {
  local r="-" ref="-"
  [ -z "$reference" ] || { ref=$3; r=$(ratio "$2" "$3"); }
  echo "| $1 | $2 | $ref | $r |"
}
row "first backup" "${A[ours]}" "${A[reference]:-}"
row "first backup + first copy" "${B[ours]}" "${B[reference]:-}"
row "first copy (difference)" "$(minus "${B[ours]}" "${A[ours]}")" \
  "$([ -z "$reference" ] || minus "${B[reference]}" "${A[reference]}")"
row "unchanged run with one copy row" "${U[ours]}" "${U[reference]:-}"
