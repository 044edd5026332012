#!/usr/bin/env bash
# A run started by the timer (--notifica, as the unit passes it) that fails,
# is refused or finds the workspace busy tells the desktop: a private session
# bus and a stand-in notification service record what arrives. A completed
# run, or one without --notifica, sends nothing; without a session bus the run
# says so on its errors and keeps its exit code. The record of the runs is
# read back with --ultimo.
set -u
bin=${1:?usage: runner_notify.sh VERMANTO-ESEGUI SOURCE-DIR}
src=${2:?}
# Debian's interpreter, the one python3-dbus and python3-gi install for.
py=/usr/bin/python3
for tool in dbus-daemon dbus-send "$py"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (scripts/setup installs it)"; exit 1; }
done
"$py" -c 'import dbus, gi' 2>/dev/null || { echo "FAIL: python3-dbus or python3-gi missing (scripts/setup)"; exit 1; }
tmp=$(mktemp -d)
bus_pid=
stub_pid=
cleanup() {
    [ -z "$stub_pid" ] || kill "$stub_pid" 2>/dev/null
    [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$tmp/bus.pid") ||
    { echo "FAIL: dbus-daemon did not start"; exit 1; }
bus_pid=$(cat "$tmp/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$address
calls=$tmp/calls.jsonl
: >"$calls"
"$py" "$src/tests/app/fake_notifications.py" "$calls" &
stub_pid=$!
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q 'boolean true' && break
    sleep 0.1
done

ws=$tmp/ufficio
mkdir -p "$ws/DATI" "$ws/STORICO"
echo alfa >"$ws/DATI/A.TXT"
win() { printf 'C:%s' "${1//\//\\}"; }   # C: is /
script() { printf '%s\r\n' "$@" >"$ws/VERMANTO.TXT"; }

# run WANT-CODE ARGS...: the exit code, and the number of calls recorded since.
run() {
    local want=$1; shift
    before=$(wc -l <"$calls")
    "$bin" "$@" >"$tmp/out" 2>"$tmp/err"; rc=$?
    [ "$rc" -eq "$want" ] || fail "$* -> exit $rc, expected $want: $(cat "$tmp/out" "$tmp/err")"
    new=$(($(wc -l <"$calls") - before))
}
# last FIELD: that field of the last call.
last() { tail -n 1 "$calls" | "$py" -c "import json, sys; print(json.load(sys.stdin)['$1'])"; }

script "DIRECTORY ORIGINE = $(win "$ws/DATI")" "COMPRIMI IN = $(win "$ws/BK/DATI.ZIP")" \
    "CREA CARTELLA DATA IN = $(win "$ws/STORICO")" "COPIA FILE IN CARTELLA DATA = $(win "$ws/MANCA.TXT")"
run 1 --notifica "$ws"
[ "$new" -eq 1 ] || fail "exit 1: $new notifications, expected 1"
[ "$(last summary)" = "Salvataggio completato con errori" ] || fail "exit 1: title $(last summary)"
last body | grep -qxF "Cartella di lavoro $ws" || fail "exit 1: no workspace in: $(last body)"
last body | grep -qF "COPIA FILE IN CARTELLA DATA = C:" || fail "exit 1: no failure line in: $(last body)"
[ "$(last urgency)" = 2 ] || fail "exit 1: urgency $(last urgency)"
[ "$(last app_name)" = vermanto ] || fail "exit 1: app name $(last app_name)"

run 1 "$ws"
[ "$new" -eq 0 ] || fail "without --notifica: $new notifications"

run 0 --ultimo "$ws"
grep -qxF "Codice di uscita: 1" "$tmp/out" || fail "--ultimo: no exit code in: $(cat "$tmp/out")"
grep -qF "File non trovato" "$tmp/out" || fail "--ultimo: no failure line in: $(cat "$tmp/out")"

script 'DIRECTORY ORIGINE = C:\MANCANTE' 'COMPRIMI IN = C:\B.ZIP'
run 2 --notifica "$ws"
[ "$new" -eq 1 ] || fail "exit 2: $new notifications, expected 1"
[ "$(last summary)" = "Salvataggio non eseguito" ] || fail "exit 2: title $(last summary)"
last body | grep -qF "Attenzione: Riscontrato errore durante il controllo di validità dei dati!" ||
    fail "exit 2: no first failure line in: $(last body)"

flock "$ws" "$bin" --notifica "$ws" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 3 ] || fail "busy: exit $rc"
last body | grep -qF "in corso su questa cartella di lavoro" || fail "exit 3: $(last body)"

run 2 --notifica "$tmp/nessuna"
[ "$new" -eq 1 ] || fail "a workspace that is not there: $new notifications"
run 64 --notifica --presto "$ws"
[ "$new" -eq 1 ] || fail "a usage error: $new notifications"

script "CREA CARTELLA DATA IN = $(win "$ws/STORICO")"
run 0 --notifica "$ws"
[ "$new" -eq 0 ] || fail "a completed run: $new notifications"

# No session bus: nothing is shown, the errors say why, the exit code stands.
script 'DIRECTORY ORIGINE = C:\MANCANTE' 'COMPRIMI IN = C:\B.ZIP'
before=$(wc -l <"$calls")
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=$tmp/nessun-bus "$bin" --notifica "$ws" >/dev/null 2>"$tmp/err"; rc=$?
[ "$rc" -eq 2 ] || fail "no bus: exit $rc"
grep -qF "nessun bus di sessione" "$tmp/err" || fail "no bus: nothing said: $(cat "$tmp/err")"
[ "$(wc -l <"$calls")" -eq "$before" ] || fail "no bus: a notification arrived"

[ "$failures" -eq 0 ] && echo "runner_notify: all cases passed"
[ "$failures" -eq 0 ]
