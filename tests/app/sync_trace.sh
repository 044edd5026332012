#!/usr/bin/env bash
# Every file a run of vermanto-esegui writes is on its medium before its row
# counts as done, as strace shows it: the file is synced before it takes its
# name, and its directory after the rename. Two runs of one script: the first
# writes a new archive, a first copy, a dated-folder copy and a set over media
# (drive A:); the second, after a file was added, updates the archive and the
# set, replaces the copy and fills a new dated folder. A folder the run makes
# has its parent synced after it is made.
set -u
bin=${1:?usage: sync_trace.sh VERMANTO-ESEGUI}
for tool in strace python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (bash scripts/setup installs it)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state
# LeakSanitizer cannot work under ptrace; the other tests look for leaks.
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$tmp/ws/dati" "$tmp/ws/STORICO" "$tmp/stick" "$XDG_CONFIG_HOME/vermanto/drives"
ln -s "$tmp/stick" "$XDG_CONFIG_HOME/vermanto/drives/a"
head -c 300000 /dev/urandom >"$tmp/ws/dati/f1.bin"
echo nota >"$tmp/ws/dati/NOTE.TXT"
w="C:${tmp//\//\\}\\ws"
printf '%s\r\n' "DIRECTORY ORIGINE = $w\\dati" "COMPRIMI IN = $w\\OUT\\A.ZIP" "COPIA FILE COMPRESSO IN = $w\\COPIE" \
    "CREA CARTELLA DATA IN = $w\\STORICO" "COPIA FILE IN CARTELLA DATA = $w\\dati\\NOTE.TXT" \
    "COMPRIMI MULTIDISCO IN = A:\\SET.ZIP" >"$tmp/ws/VERMANTO.TXT"

failures=0
traced() {  # traced N: one run under strace into $tmp/trace.N
    strace -f -y -qq -o "$tmp/trace.$1" -e trace=fsync,fdatasync,rename,renameat,renameat2,mkdir,mkdirat \
        "$bin" --quiet "$tmp/ws" >"$tmp/out.$1" 2>&1
    local rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: run $1 exit $rc: $(cat "$tmp/out.$1")"; failures=$((failures + 1)); }
}
traced 1
head -c 100000 /dev/urandom >"$tmp/ws/dati/f2.bin"
traced 2

python3 - "$tmp" <<'PY' || failures=$((failures + 1))
import os, re, sys

tmp = sys.argv[1]
def real(p):
    return os.path.join(os.path.realpath(os.path.dirname(p)), os.path.basename(p))

def events(path):
    """Each system call: name, its strings or fd path, where it started and ended, success."""
    out, pending = [], {}
    for i, line in enumerate(open(path, encoding="utf-8", errors="replace")):
        pid, rest = line.rstrip("\n").split(None, 1)
        if rest.startswith("<..."):
            ev = pending.pop(pid)
            ev["end"], ev["text"] = i, ev["text"] + rest.split(">", 1)[1]
        elif rest.endswith("<unfinished ...>"):
            pending[pid] = {"name": rest.split("(")[0], "start": i, "text": rest[: -len("<unfinished ...>")]}
            continue
        else:
            ev = {"name": rest.split("(")[0], "start": i, "end": i, "text": rest}
        ev["ok"] = re.search(r"\)\s*=\s*0\s*$", ev["text"]) is not None
        ev["strings"] = [real(s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', ev["text"])]
        m = re.match(r"\w+\(\d+<(.*?)>", ev["text"])
        ev["fd"] = m.group(1) if m else None
        out.append(ev)
    return out

def synced(evs, path, before=None, after=None):
    return any(e["name"] in ("fsync", "fdatasync") and e["ok"] and e["fd"] == path
               and (before is None or e["end"] < before) and (after is None or e["start"] > after) for e in evs)

ws, stick = real(tmp + "/ws"), real(tmp + "/stick")
paths = {
    1: [("first (new) archive", ws + "/OUT/A.ZIP"), ("copy to a new destination", ws + "/COPIE/A.ZIP"),
        ("dated-folder copy", "STORICO/NOTE.TXT"), ("multi-disk set", stick + "/SET.ZIP")],
    2: [("update of an archive", ws + "/OUT/A.ZIP"), ("copy replacing an earlier one", ws + "/COPIE/A.ZIP"),
        ("dated-folder copy", "STORICO/NOTE.TXT"), ("multi-disk set, updated", stick + "/SET.ZIP")],
}
bad = 0
print("| run | path | synced before success | directory synced after rename |")
print("|---|---|---|---|")
for run, expected in paths.items():
    evs = events(f"{tmp}/trace.{run}")
    for label, target in expected:
        def into(e):
            if not (e["name"].startswith("rename") and e["ok"] and len(e["strings"]) >= 2):
                return False
            dst = e["strings"][1]
            if target.startswith("STORICO/"):
                return os.path.dirname(os.path.dirname(dst)) == ws + "/STORICO" and dst.endswith("/NOTE.TXT")
            return dst == target
        renames = [e for e in evs if into(e)]
        if len(renames) != 1:
            print(f"FAIL: run {run}, {label}: {len(renames)} renames into {target}")
            bad += 1
            continue
        r = renames[0]
        before = synced(evs, r["strings"][0], before=r["start"])
        after = synced(evs, os.path.dirname(r["strings"][1]), after=r["end"])
        print(f"| {run} | {label} | {'yes' if before else 'no'} | {'yes' if after else 'no'} |")
        bad += (not before) + (not after)
    # Folders the run made for what it saves: their parent synced after each.
    for e in evs:
        if e["name"].startswith("mkdir") and e["ok"] and e["strings"][0].startswith((ws + "/", stick + "/")):
            if not synced(evs, os.path.dirname(e["strings"][0]), after=e["end"]):
                print(f"FAIL: run {run}: {e['strings'][0]} made, its parent not synced after")
                bad += 1
sys.exit(1 if bad else 0)
PY

[ "$failures" -eq 0 ] && echo "sync_trace: every file on its medium before its row is done"
[ "$failures" -eq 0 ]
