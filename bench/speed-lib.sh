# shellcheck shell=bash disable=SC2154,SC2034
# Helpers of the speed scripts, sourced by them: each command timed with its
# peak memory, ratios and verdicts, the machine's load. The caller sets
# `work` (its scratch directory, which must exist), `started` (the run's
# start, $EPOCHREALTIME) and `shape` (what is at work, for the progress lines
# on stderr).
#
# Each timed KEY leaves E[KEY] (wall seconds), C[KEY] (user + system
# seconds), M[KEY] (peak resident MiB), K[KEY] (the same in KiB) and F[KEY]
# (empty, or why the command failed).
declare -gA E C M F K

# require_tools COMMAND:PACKAGE...: ends the script when one is missing (with
# the packages to install), or when there are fewer than the 2 cores that the
# 2-core cases need. Needs nothing of the caller's.
require_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (package ${tool#*:})")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'missing %s\n' "${missing[@]}" >&2
    echo "install them with: bash scripts/setup" >&2
    exit 1
  fi
  [ "$(nproc)" -ge 2 ] || { echo "the 2-core cases need at least 2 cores" >&2; exit 1; }
}
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# run KEY DIR COMMAND...: times one command run in DIR; exit codes 0 and 12
# (zip's "nothing to do") count as success. The wall time is taken by the
# shell (finer than time's hundredths), cpu and memory by /usr/bin/time.
run() {
  local key=$1 dir=$2; shift 2
  local rc=0 t0 t1
  echo "[$(elapsed "$started" "$EPOCHREALTIME") s] $shape: $*" >&2
  t0=$(now)
  (cd "$dir" && exec /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@") >"$work/out" 2>&1 || rc=$?
  t1=$(now)
  if [ $rc -ne 0 ] && [ $rc -ne 12 ]; then
    echo "FAILED ($rc): $*" >&2; tail -5 "$work/out" >&2
  fi
  local e u s m
  read -r e u s m < <(tail -1 "$work/time")
  E[$key]=$(elapsed "$t0" "$t1")
  C[$key]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  M[$key]=$(awk -v m="$m" 'BEGIN { printf "%.0f", m / 1024 }')
  K[$key]=$m
  F[$key]=""
  if [ $rc -ne 0 ] && [ $rc -ne 12 ]; then F[$key]=" (exit $rc, see stderr)"; fi
}
# best N KEY DIR COMMAND...: run N times, keep the fastest (for short commands).
best() {
  local n=$1 key=$2; shift 2
  local i e c m k f
  run "$key" "$@"
  e=${E[$key]} c=${C[$key]} m=${M[$key]} k=${K[$key]} f=${F[$key]}
  for ((i = 1; i < n; ++i)); do
    run "$key" "$@"
    if awk -v a="${E[$key]}" -v b="$e" 'BEGIN { exit !(a < b) }'; then
      e=${E[$key]} c=${C[$key]} m=${M[$key]} k=${K[$key]}
    fi
    [ -n "${F[$key]}" ] && f=${F[$key]}
  done
  E[$key]=$e C[$key]=$c M[$key]=$m K[$key]=$k F[$key]=$f
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
# verdict RATIO TARGET: "ok" when RATIO is at most TARGET.
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { if (r == "-") print "-"; else print (r + 0 <= t + 0 ? "ok" : "MISSED") }'; }
# loadavg WHEN: the machine's load, with a warning when other work competes
# for the cores: it slows our threads more than the single-threaded
# references, so the ratios come out worse than on an idle machine.
loadavg() {
  local l
  l=$(cut -d' ' -f1 /proc/loadavg)
  echo "$1: load $l on $(nproc) cores$(awk -v l="$l" -v n="$(nproc)" 'BEGIN { if (l > n / 4) print " (BUSY: the figures are not those of an idle machine)" }')"
}
# settle PATH...: removes extractions and waits for the disk, so that the
# write-back of one run does not slow the next one down.
settle() { rm -rf "$@"; sync -f "$work"; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# judge RATIO TARGET [MEM_MIB MEM_TARGET]: puts into J the verdict of one
# figure against its targets ("ok" or "MISSED" for the ratio, "mem ok" or
# "mem OVER" for the memory, nothing for a target left empty); each miss
# counts in `flagged`. Not to be called in a subshell: the count would be lost.
flagged=0
judge() {
  local out=() r=$1 t=$2 m=${3:-} mt=${4:-}
  if [ -n "$t" ] && [ "$r" != "-" ]; then
    if awk -v r="$r" -v t="$t" 'BEGIN { exit !(r + 0 <= t + 0) }'; then out+=(ok); else out+=(MISSED); flagged=$((flagged + 1)); fi
  fi
  if [ -n "$mt" ]; then
    if [ "$m" -le "$mt" ]; then out+=("mem ok"); else out+=("mem OVER"); flagged=$((flagged + 1)); fi
  fi
  local IFS=,
  J="${out[*]}"
}
