#!/bin/bash
# A copy of everything during a flood, twenty times (tests/blackbox/copyflood.py): a remote host
# sends 1 GiB of random bytes at 100 MiB/s to the client; two seconds in, Ctrl+A and Ctrl+C in the
# Output pane; another program reads the clipboard, checked against a real pane's text of the same
# bytes; "typed" is typed into the pane; Edit, Clear All. Prints each try and how many passed.
#   bench/desktop/copyflood.sh VANTOREL PANETEXT WMPING [TRIES]
# PANETEXT is the build's bench/desktop/panetext, WMPING its tests/blackbox/wmping. Needs about
# 5 GiB of memory and 1.5 GB in TMPDIR.
set -u
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: $0 VANTOREL PANETEXT WMPING [TRIES]"
exec bash "$here/../../tests/blackbox/on-desktop.sh" "${1:?$usage}" copyflood.py "$(realpath "${2:?$usage}")" \
    "${4:-20}" "$(realpath "${3:?$usage}")"
