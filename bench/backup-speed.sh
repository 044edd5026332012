#!/usr/bin/env bash
# Backup speed of the zip component, side by side with the reference tools, in
# one run on the benchmark corpora (built by ../shared/bench/make-corpus.sh).
#
#   bench/backup-speed.sh [CORPUS_DIR] [SHAPE...]     (shapes: mixed small large)
#
# CORPUS_DIR defaults to /tmp/vermanto-corpus; archives and extractions go to a
# scratch directory beside it, removed at the end. ZIPBENCH overrides the driver
# (default build/release/bench/zipbench). Times are wall-clock seconds, "cpu" is
# user + system seconds, "mem" the peak resident set.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-/tmp/vermanto-corpus}
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(mixed small large)
zipbench=${ZIPBENCH:-$repo/build/release/bench/zipbench}
[ -x "$zipbench" ] || { echo "build the release first: $zipbench missing" >&2; exit 1; }
for tool in zip unzip 7zz pigz taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup)" >&2; exit 1; }
done

mkdir -p "$corpus"
bash "$repo/../shared/bench/make-corpus.sh" "$corpus" all >&2
work=$(mktemp -d "$corpus/.bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
extract_supported=0 noverify_supported=0
{ "$zipbench" 2>&1 || true; } | grep -q extract && extract_supported=1
{ "$zipbench" 2>&1 || true; } | grep -q -- --no-verify && noverify_supported=1

declare -A E C M F
# run KEY DIR COMMAND...: times one command run in DIR; exit codes 0 and 12
# (zip's "nothing to do") count as success.
run() {
  local key=$1 dir=$2; shift 2
  local rc=0
  (cd "$dir" && exec /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@") >"$work/out" 2>&1 || rc=$?
  if [ $rc -ne 0 ] && [ $rc -ne 12 ]; then
    echo "FAILED ($rc): $*" >&2; tail -5 "$work/out" >&2
  fi
  read -r e u s m < <(tail -1 "$work/time")
  E[$key]=$e
  C[$key]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  M[$key]=$(awk -v m="$m" 'BEGIN { printf "%.0f", m / 1024 }')
  F[$key]=""
  if [ $rc -ne 0 ] && [ $rc -ne 12 ]; then F[$key]=" (exit $rc, see stderr)"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
row() { # label key reference-key target
  local r="-"
  [ -n "${4:-}" ] && r=$(ratio "${E[$2]}" "${E[$3]}")
  printf '| %-46s | %7s | %7s | %6s | %-8s | %s\n' "$1${F[$2]}" "${E[$2]}" "${C[$2]}" "${M[$2]}" "$r" "${4:-}"
}

echo "# backup-speed: $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ), load $(cut -d' ' -f1-3 /proc/loadavg)"
for shape in "${shapes[@]}"; do
  src="$corpus/$shape"
  ours="$work/ours.zip" ref="$work/zip.zip" sz="$work/7zz.zip"
  rm -f "$work"/*.zip "$work"/*.gz
  echo
  echo "## $shape ($(grep '^summary=' "$corpus/$shape.manifest" | cut -d= -f2-))"
  echo "| case | s | cpu s | mem MiB | ratio | target"
  echo "|---|---|---|---|---|---"

  run ours . "$zipbench" zip "$ours" "$src" --recurse
  if [ $noverify_supported = 1 ] && [ "$shape" != large ]; then
    # Right after the full backup, with the corpus as warm as it was then.
    rm -f "$work/nover.zip"
    run nover . "$zipbench" zip "$work/nover.zip" "$src" --recurse --no-verify
    rm -f "$work/nover.zip"
  fi
  if [ "$shape" = large ]; then
    row "ours, all cores" ours
    echo "peak memory: ${M[ours]} MiB (targets: under 100 MiB for the add, under 256 MiB all cores)"
    echo "size: ours $(size "$ours")"
    continue
  fi
  run zip "$src" zip -q -5 -r "$ref" .
  run pigz "$src" sh -c "tar cf - . | pigz -5 > '$work/pigz.tar.gz'"
  run 7zz "$src" 7zz a -tzip -mx=5 -mmt=on "$sz" .
  rm -f "$work/one.zip" "$work/two.zip"
  run one . taskset -c 0 "$zipbench" zip "$work/one.zip" "$src" --recurse
  run two . taskset -c 0,1 "$zipbench" zip "$work/two.zip" "$src" --recurse
  run again . "$zipbench" zip "$ours" "$src" --recurse
  run zipu "$src" zip -q -5 -r -u "$ref" .
  # 1% of the files get a newer time (content as it was: reading and deflating is the same work).
  find "$src" -type f | LC_ALL=C sort | awk 'NR % 100 == 0' >"$work/changed"
  xargs -a "$work/changed" -d '\n' touch -d @1700086400
  run pct . "$zipbench" zip "$ours" "$src" --recurse
  xargs -a "$work/changed" -d '\n' touch -d @1700000000
  run unzip . unzip -q "$ours" -d "$work/x-unzip"
  rm -rf "$work/x-unzip"
  run 7zx . 7zz x -y "-o$work/x-7zz" "$ours"
  rm -rf "$work/x-7zz"
  if [ $extract_supported = 1 ]; then
    mkdir -p "$work/x-ours"  # the restore extracts into an existing directory
    run ourx . "$zipbench" extract "$ours" "$work/x-ours"
    rm -rf "$work/x-ours"
  fi

  row "zip -5 -r (one core: zip is single-threaded)" zip
  row "tar cf - . | pigz -5" pigz
  row "7zz a -tzip -mx=5 -mmt=on" 7zz
  row "ours, all cores, / zip" ours zip "mixed 0.15, small 0.25"
  row "ours, all cores, / pigz" ours pigz "1.3"
  row "ours, all cores, / 7zz" ours 7zz "below 1"
  if [ $noverify_supported = 1 ]; then
    row "ours, all cores, no reading back, / zip" nover zip
    echo "reading back: $(awk -v a="${E[ours]}" -v b="${E[nover]}" 'BEGIN { printf "%.1f%%", (a - b) * 100 / a }') of the full backup (target at most 15%)"
  fi
  row "ours, 2 cores (taskset -c 0,1), / zip" two zip "0.6"
  row "ours, 1 core (taskset -c 0), / zip" one zip "1.0"
  row "zip -5 -r -u, nothing changed" zipu
  row "ours, nothing changed, / zip -u" again zipu "2.0"
  row "ours, 1% of files changed, / our full backup" pct ours "0.1"
  row "unzip" unzip
  row "7zz x" 7zx
  if [ $extract_supported = 1 ]; then
    if awk -v a="${E[unzip]}" -v b="${E[7zx]}" 'BEGIN { exit !(a <= b) }'; then
      row "ours, extract all, / unzip" ourx unzip "1.0"
    else
      row "ours, extract all, / 7zz x" ourx 7zx "1.0"
    fi
  fi
  echo "sizes: ours $(size "$ours"), zip $(size "$ref") (ratio $(ratio "$(size "$ours")" "$(size "$ref")"), target 1.01 and 1.02 for one core)," \
       "7zz $(size "$sz"), pigz $(size "$work/pigz.tar.gz")"
  echo "archives of 1 core and all cores identical: $(cmp -s "$work/one.zip" "$work/two.zip" && echo yes || echo NO)"
done
