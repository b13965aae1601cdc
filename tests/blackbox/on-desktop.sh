#!/bin/bash
# Runs one of this folder's drivers against the built program on a throw-away X desktop with a
# window manager (and a notification area with TRAY=1); exits 77 (skipped) with the reason where a
# desktop tool is missing.
#   tests/blackbox/on-desktop.sh PATH-TO-VANTOREL DRIVER.py [ARGUMENTS...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
a11y_python=/usr/bin/python3
program=$(realpath "${1:?usage: $0 PATH-TO-VANTOREL DRIVER.py [ARGUMENTS...]}")
driver=$2
shift 2
for tool in Xvfb xauth dbus-run-session dbus-send openbox xdotool xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "${TRAY:-0}" != 1 ] || command -v trayer >/dev/null 2>&1 || { echo "SKIP: trayer is not installed"; exit 77; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core is not installed"; exit 77; }
"$a11y_python" -c 'import pyatspi' >/dev/null 2>&1 || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-blackbox-XXXXXX")
trap 'rm -rf "$work"' EXIT
WM=1 TRAY=${TRAY:-0} "$here/../support/desktop-session.sh" "$a11y_python" "$here/$driver" "$program" "$work" "$@" 2>"$work/desktop.log"
rc=$?
[ "$rc" = 0 ] || grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' "$work/desktop.log" >&2
exit $rc
