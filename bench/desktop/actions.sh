#!/bin/bash
# The long form of the soak of a person's actions (tests/blackbox/actions.py): an hour of random
# actions beside random traffic on a virtual desktop with a notification area and assistive
# technology active; prints the actions done, the worst ping of the window, the worst answer to a
# screen reader, the bytes checked and the seed. A late ping or the end of the program is written
# down with the seed and the action (the program is started again) and the run goes on; it exits 1
# at its end if there was one.
#   bench/desktop/actions.sh VANTOREL WMPING [SECONDS [SEED]]
# WMPING is the build's tests/blackbox/wmping. The figures count only with A11Y active, as here.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=${1:?usage: $0 VANTOREL WMPING [SECONDS [SEED]]}
wmping=${2:?usage: $0 VANTOREL WMPING [SECONDS [SEED]]}
export VANTOREL_ACTIONS_SECONDS=${3:-3600} VANTOREL_ACTIONS_KEEP_GOING=1
[ -z "${4:-}" ] || export VANTOREL_ACTIONS_SEED=$4
TRAY=1 exec bash "$here/../../tests/blackbox/on-desktop.sh" "$program" actions.py "$(realpath "$wmping")"
