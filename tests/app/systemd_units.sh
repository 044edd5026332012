#!/usr/bin/env bash
# systemd-analyze verify on the user units, for one workspace instance. The
# command is taken to be the built runner, since the units name the installed
# one. scripts/setup installs systemd-analyze: without it the check fails.
set -u
units=${1:?usage: systemd_units.sh UNITS-DIR VERMANTO-ESEGUI}
bin=${2:?}
if ! command -v systemd-analyze >/dev/null; then
    echo "FAIL: systemd-analyze not found (scripts/setup installs it with systemd)"
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed "s|^ExecStart=vermanto-esegui |ExecStart=$bin |" "$units/vermanto-esegui@.service" >"$tmp/vermanto-esegui@.service"
cp "$units/vermanto-esegui@.timer" "$tmp/"
grep -q "^ExecStart=$bin " "$tmp/vermanto-esegui@.service" || { echo "FAIL: no ExecStart to check"; exit 1; }
instance=$(systemd-escape --path /home/ufficio/dati)
# The manual page may not be installed yet: its reference is not checked here.
systemd-analyze verify --man=no "$tmp/vermanto-esegui@$instance.timer" "$tmp/vermanto-esegui@$instance.service"
