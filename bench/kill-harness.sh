#!/usr/bin/env bash
# Kills updates, copies and multi-disk updates with SIGKILL at a random moment
# and checks, after each kill, that the operator still has the earlier or the
# new archive complete; then runs the same operation to its end and checks that
# it succeeds and leaves no leftover (temporary files beside the archive or the
# copy, anything in the runs' own TMPDIR).
#
#   bench/kill-harness.sh [UPDATES [COPIES [MULTI]]]     (default 50 50 20)
#
# ZIPBENCH and COPYFILE name the drivers (default build/release/bench/zipbench
# and copyfile); WORK a scratch directory (default a new one under /tmp,
# removed at the end unless KEEP=1); SEED makes the kill moments repeatable.
# An archive is complete when `unzip -t` passes and its members are those of
# the earlier or of the new archive; a set when zipbench lists and extracts it
# and Info-ZIP zip joins it into an archive `unzip -t` passes. Prints each
# failure and the counts; exit status 1 when any check failed.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
updates=${1:-50}
copies=${2:-50}
multis=${3:-20}
zipbench=${ZIPBENCH:-$repo/build/release/bench/zipbench}
copyfile=${COPYFILE:-$repo/build/release/bench/copyfile}
for tool in "$zipbench" "$copyfile"; do
  [ -x "$tool" ] || { echo "build the drivers first: $tool missing" >&2; exit 2; }
done
for tool in zip unzip python3 cmp timeout; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup)" >&2; exit 2; }
done
RANDOM=${SEED:-$$}

work=${WORK:-$(mktemp -d /tmp/vermanto-kill.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log=$work/failures.log
: >"$log"

# Per category (update, copy, multi) and kind of failure: the earlier or new
# archive not left complete (lost), a leftover after the next run (leftover),
# the next run failing (next).
declare -A count
failures=0
fail() {  # category kind text
  failures=$((failures + 1))
  count[$1.$2]=$((${count[$1.$2]:-0} + 1))
  echo "FAIL $1 ($2): $3" | tee -a "$log" >&2
}

# Files of random and of compressible content; `mutate N` changes one file
# and adds another, so every update has something new to write.
make_tree() {  # dir files megabytes-each
  python3 - "$@" <<'PY'
import os, random, sys
d, n, mb = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
os.makedirs(os.path.join(d, "sub"), exist_ok=True)
rnd = random.Random(7)
for i in range(n):
    path = os.path.join(d, "sub" if i % 3 == 0 else "", "file%03d.%s" % (i, "bin" if i % 2 else "txt"))
    size = int(mb * (1 << 20))
    with open(path, "wb") as f:
        if i % 2:
            f.write(rnd.randbytes(size))
        else:
            line = ("riga %d di testo che si comprime bene\n" % i).encode()
            f.write((line * (size // len(line) + 1))[:size])
PY
}
mutate() {  # dir iteration
  head -c 300000 /dev/urandom >"$1/file001.bin"
  printf 'aggiunto al giro %s\n' "$2" >"$1/added$2.txt"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# A run that is not killed may still not end (a prompt answered again and
# again): it is stopped after LIMIT seconds (default 120) and counts as failed.
bounded() { timeout -s KILL "${LIMIT:-120}" "$@"; }
random_delay() { awk -v max="$1" -v r="$RANDOM" 'BEGIN { printf "%.3f", max * r / 32767 }'; }

# Starts a program (not a shell function: the kill must reach the program
# itself), kills it with SIGKILL after `delay` seconds if it still runs.
run_and_kill() {  # delay command...
  local delay=$1
  shift
  "$@" </dev/null >/dev/null 2>&1 &
  local pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Leftovers: anything in the runs' TMPDIR, anything beside the archive that is
# not one of `allowed` (a regular expression on file names). What is found is
# counted once and removed, so each round counts its own kill only.
check_leftovers() {  # category dir allowed
  local extra found=""
  extra=$(ls -A "$2" | grep -Ev "^($3)\$")
  [ -z "$extra" ] || found="beside the archive: $(echo $extra)"
  for f in $extra; do rm -rf "${2:?}/$f"; done
  extra=$(ls -A "$TMPDIR")
  [ -z "$extra" ] || found="${found:+$found; }in TMPDIR: $(echo $extra)"
  rm -rf "${TMPDIR:?}"/* "${TMPDIR:?}"/.[!.]* 2>/dev/null
  [ -z "$found" ] || fail "$1" leftover "$found"
}

names_of_zip() { unzip -Z1 "$1" 2>/dev/null | LC_ALL=C sort; }
names_of_set() { bounded "$zipbench" list "$1" </dev/null 2>/dev/null | cut -f1 | LC_ALL=C sort; }
names_of_tree() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
union() { printf '%s\n%s\n' "$1" "$2" | grep -v '^$' | LC_ALL=C sort -u; }

# ---------------------------------------------------------------- updates
src=$work/src
make_tree "$src" 24 1.5
mkdir -p "$work/u"
archive=$work/u/A.ZIP
"$zipbench" zip "$archive" "$src" --recurse --workers 2 >/dev/null 2>&1 || fail update next "first archive not written"
# The kill moments fall within the time of an update that has something to write.
mutate "$src" 0
t=$(now); "$zipbench" zip "$archive" "$src" --recurse --workers 2 >/dev/null 2>&1; duration=$(elapsed "$t")
echo "updates: $updates kills within ${duration}s runs" >&2
for ((i = 1; i <= updates; i++)); do
  before=$(names_of_zip "$archive")
  mutate "$src" "$i"
  after=$(union "$before" "$(names_of_tree "$src")")
  delay=$(random_delay "$duration")
  run_and_kill "$delay" "$zipbench" zip "$archive" "$src" --recurse --workers 2
  if [ ! -f "$archive" ]; then
    fail update lost "kill $i after ${delay}s: no archive left"
  elif ! unzip -tqq "$archive" >/dev/null 2>&1; then
    fail update lost "kill $i after ${delay}s: the archive fails unzip -t"
  else
    names=$(names_of_zip "$archive")
    [ "$names" = "$before" ] || [ "$names" = "$after" ] ||
      fail update lost "kill $i after ${delay}s: members are neither the earlier nor the new ones"
  fi
  if ! bounded "$zipbench" zip "$archive" "$src" --recurse --workers 2 </dev/null >/dev/null 2>"$work/err"; then
    fail update next "run after kill $i failed: $(head -c 300 "$work/err")"
    rm -f "$archive"
    bounded "$zipbench" zip "$archive" "$src" --recurse --workers 2 </dev/null >/dev/null 2>&1
  fi
  check_leftovers update "$work/u" 'A\.ZIP'
done

# ---------------------------------------------------------------- copies
mkdir -p "$work/c/one" "$work/c/two" "$work/c/dst"
head -c $((120 << 20)) /dev/urandom >"$work/c/one/data.bin"
head -c $((100 << 20)) /dev/urandom >"$work/c/two/data.bin"
(cd "$work/c/one" && zip -q -0 "$work/c/ONE.ZIP" data.bin) && (cd "$work/c/two" && zip -q -0 "$work/c/TWO.ZIP" data.bin)
unzip -tqq "$work/c/ONE.ZIP" >/dev/null && unzip -tqq "$work/c/TWO.ZIP" >/dev/null || fail copy next "source archives not made"
rm -rf "$work/c/one" "$work/c/two"
copy=$work/c/dst/COPIA.ZIP
"$copyfile" "$work/c/ONE.ZIP" "$copy" >/dev/null 2>&1 || fail copy next "first copy not made"
t=$(now); "$copyfile" "$work/c/TWO.ZIP" "$copy" >/dev/null 2>&1; duration=$(elapsed "$t")
echo "copies: $copies kills within ${duration}s runs" >&2
for ((i = 1; i <= copies; i++)); do
  source=$work/c/ONE.ZIP
  cmp -s "$copy" "$source" && source=$work/c/TWO.ZIP
  delay=$(random_delay "$duration")
  run_and_kill "$delay" "$copyfile" "$source" "$copy"
  if [ ! -f "$copy" ]; then
    fail copy lost "kill $i after ${delay}s: no copy left"
  elif ! cmp -s "$copy" "$work/c/ONE.ZIP" && ! cmp -s "$copy" "$work/c/TWO.ZIP"; then
    fail copy lost "kill $i after ${delay}s: the copy is neither the earlier nor the new archive"
  fi
  t=$(now)
  bounded "$copyfile" "$source" "$copy" </dev/null >/dev/null 2>"$work/err" || fail copy next "copy after kill $i failed: $(head -c 300 "$work/err")"
  duration=$(elapsed "$t")
  check_leftovers copy "$work/c/dst" 'COPIA\.ZIP'
done

# ---------------------------------------------------------------- multi-disk updates
msrc=$work/msrc
make_tree "$msrc" 12 1
mkdir -p "$work/m"
set=$work/m/A.ZIP
volume=$((2 << 20))
multi_run=("$zipbench" zip "$set" "$msrc" --recurse --workers 2 --multi --volume-size "$volume")
multi() { bounded "${multi_run[@]}"; }
set_complete() {  # the set lists, extracts, and joins into an archive unzip -t passes
  local out=$work/m-out join=$work/m-join ok=0 f
  rm -rf "$out" "$join"
  mkdir -p "$out" "$join"
  # Info-ZIP zip looks for the segments by lower-case names.
  for f in "$work"/m/*; do ln -s "$f" "$join/$(basename "$f" | tr 'A-Z' 'a-z')"; done
  if bounded "$zipbench" list "$set" </dev/null >/dev/null 2>&1 &&
     bounded "$zipbench" extract "$set" "$out" </dev/null >/dev/null 2>&1 &&
     zip -q -s 0 "$join/a.zip" --out "$join/joined.zip" </dev/null >/dev/null 2>&1 &&
     unzip -tqq "$join/joined.zip" >/dev/null 2>&1; then
    ok=1
  fi
  rm -rf "$out" "$join"
  [ $ok = 1 ]
}
# Each round starts from a fresh set over several media: with a fixed segment
# size the writer counts the earlier set's files as room it may take, so an
# update over a set is usually written back as one file.
fresh_set() {
  rm -rf "$work"/m/* "$work"/m/.[!.]*
  multi >/dev/null 2>&1 && [ "$(ls "$work/m" | wc -l)" -gt 1 ]
}
fresh_set || fail multi next "first set not written"
segments=$(ls "$work/m" | wc -l)
mutate "$msrc" 0
t=$(now); multi >/dev/null 2>&1; duration=$(elapsed "$t")
echo "multi-disk updates: $multis kills within ${duration}s runs over sets of $segments segments" >&2
for ((i = 1; i <= multis; i++)); do
  fresh_set || fail multi next "set $i not written"
  check_leftovers multi "$work/m" 'A\.ZIP|A\.Z[0-9][0-9]'
  before=$(names_of_set "$set")
  mutate "$msrc" "$i"
  after=$(union "$before" "$(names_of_tree "$msrc")")
  delay=$(random_delay "$duration")
  run_and_kill "$delay" "${multi_run[@]}"
  if [ ! -f "$set" ]; then
    fail multi lost "kill $i after ${delay}s: no A.ZIP left ($(ls "$work/m" | tr '\n' ' '))"
  elif ! set_complete; then
    fail multi lost "kill $i after ${delay}s: the set cannot be restored ($(ls "$work/m" | tr '\n' ' '))"
  else
    names=$(names_of_set "$set")
    [ "$names" = "$before" ] || [ "$names" = "$after" ] ||
      fail multi lost "kill $i after ${delay}s: members are neither the earlier nor the new ones"
  fi
  multi </dev/null >/dev/null 2>"$work/err" ||
    fail multi next "run after kill $i failed ($(grep -c . "$work/err") lines of prompts and errors): $(head -c 200 "$work/err" | tr '\n' ' ')"
  check_leftovers multi "$work/m" 'A\.ZIP|A\.Z[0-9][0-9]'
done

summary() {  # category label kills
  echo "$2: $3 kills, ${count[$1.lost]:-0} without a complete earlier or new archive," \
       "${count[$1.leftover]:-0} with a leftover after the next run, ${count[$1.next]:-0} failed next runs"
}
summary update updates "$updates"
summary copy copies "$copies"
summary multi "multi-disk updates" "$multis"
[ "$failures" -eq 0 ]
