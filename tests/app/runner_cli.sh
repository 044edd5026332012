#!/usr/bin/env bash
# vermanto-esegui as cron or a timer starts it: the built executable, no
# display, no drives folder. The demo workspace backs up (exit 0, archives
# that Info-ZIP accepts); an unreadable file gives 1 and is named; a malformed
# script gives 2; a workspace held by another process gives 3.
set -u
bin=${1:?usage: runner_cli.sh VERMANTO-ESEGUI SOURCE-DIR}
src=${2:?}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$tmp/config   # no drives folder: C: is /
export XDG_STATE_HOME=$tmp/state     # the runs' record stays here
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect() {  # expect CODE TEXT -- ARGS: exit code and a text of stdout+stderr
    local want=$1 text=$2; shift 3
    local out rc
    out=$("$@" 2>&1); rc=$?
    [ "$rc" -eq "$want" ] || fail "$* -> exit $rc, expected $want: $out"
    [ -z "$text" ] || grep -qF -- "$text" <<<"$out" || fail "$* -> no \"$text\" in: $out"
}

ws=$tmp/ufficio
bash "$src/scripts/make-demo" "$ws" >/dev/null
expect 0 "Compressione dati Completata" -- "$bin" --verifica "$ws"
n=0
while IFS= read -r -d '' z; do
    n=$((n + 1))
    unzip -tqq "$z" >/dev/null || fail "unzip -t $z"
done < <(find "$ws" -name '*.ZIP' -print0)
[ "$n" -ge 3 ] || fail "expected at least 3 archives, found $n"

ln -s ciclo "$ws/DATI/ciclo"   # a link to itself: unreadable even by root
expect 1 "ciclo: troppi collegamenti simbolici" -- "$bin" --quiet "$ws"
rm "$ws/DATI/ciclo"

expect 3 "in corso su questa cartella di lavoro" -- flock "$ws" "$bin" "$ws"
expect 0 "Controllo di validità superato" -- flock "$ws" "$bin" --solo-controllo "$ws"

printf 'DIRECTORY ORIGINE = C:\\\r\nCOMPRIMI IN\r\n' >"$ws/VERMANTO.TXT"
expect 2 "File di configurazione vermanto.txt non trovato!" -- "$bin" "$ws"
expect 2 "" -- "$bin" --solo-controllo "$ws"

expect 2 "cartella di lavoro $tmp/nessuna" -- "$bin" "$tmp/nessuna"
expect 0 "Codici di uscita:" -- "$bin" --help
expect 64 "opzione sconosciuta" -- "$bin" --nessuna

# A stop signal to the process itself, while it updates an archive: it is held
# (SIGSTOP) as soon as its start line is read, given the signal, let go. It
# ends with 2 and "esecuzione interrotta", the earlier archive is as it was,
# and no temporary file is left.
sw=$tmp/segnali
mkdir -p "$sw/DATI"
head -c $((24 << 20)) /dev/urandom >"$sw/DATI/GRANDE.BIN"
printf 'DIRECTORY ORIGINE = C:%s\r\nCOMPRIMI IN = C:%s\r\n' "${sw//\//\\}\\DATI" "${sw//\//\\}\\BK\\DATI.ZIP" \
    >"$sw/VERMANTO.TXT"
expect 0 "Compressione dati Completata" -- "$bin" "$sw"
cp "$sw/BK/DATI.ZIP" "$tmp/earlier.zip"
stamp=1700000000
for sig in TERM INT HUP; do
    head -c $((24 << 20)) /dev/urandom >"$sw/DATI/GRANDE.BIN"
    # A time of its own: rewritten within the second of the last run, at the
    # same size, the file would be taken as unchanged and the run be over at once.
    stamp=$((stamp + 100))
    touch -d "@$stamp" "$sw/DATI/GRANDE.BIN"
    rm -f "$tmp/out.fifo"; mkfifo "$tmp/out.fifo"
    # On one core and yielding to this shell, so that the update is still
    # at work when the signal comes, however busy the machine is.
    nice -n 19 taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" "$bin" "$sw" >"$tmp/out.fifo" 2>"$tmp/err" &
    pid=$!
    exec {fifo}<"$tmp/out.fifo"
    IFS= read -r start <&"$fifo"
    kill -STOP "$pid" && kill -"$sig" "$pid" && kill -CONT "$pid"
    rest=$(cat <&"$fifo")
    exec {fifo}<&-
    wait "$pid"; rc=$?
    [ "$rc" -eq 2 ] || fail "SIG$sig: exit $rc, expected 2: $start $rest $(cat "$tmp/err")"
    grep -qxF "vermanto-esegui: esecuzione interrotta (SIG$sig)" "$tmp/err" || fail "SIG$sig: errors: $(cat "$tmp/err")"
    grep -qF "Compressione dati interrotta dal segnale SIG$sig:" <<<"$rest" || fail "SIG$sig: no summary in: $rest"
    # Wherever it came (reading the script, compressing), one row says it stopped there.
    grep -qE '^riga [12], .*: esecuzione interrotta$' <<<"$rest" || fail "SIG$sig: no interrupted row in: $rest"
    cmp -s "$sw/BK/DATI.ZIP" "$tmp/earlier.zip" || fail "SIG$sig: the earlier archive changed"
    left=$(find "$sw" -name '*.vmz-*' -o -name '.*.tmp')
    [ -z "$left" ] || fail "SIG$sig: left behind: $left"
done

[ "$failures" -eq 0 ] && echo "runner_cli: all cases passed"
[ "$failures" -eq 0 ]
