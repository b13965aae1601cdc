#!/bin/bash
# How long a person's edits hold the window, on a virtual X display with a window manager:
#
#   bench/desktop/edithold.sh PROGRAM [ROUNDS]          with assistive technology active
#   A11Y=0 bench/desktop/edithold.sh PROGRAM [ROUNDS]   without
#
# Each round starts a fresh program and relays a flood from the remote to the client while a
# window manager's ping goes to the window every 10 ms (xping), and prints the worst answer:
# - quiet: a first flood of characters never seen, nothing pressed (what the flood itself holds);
# - delete: the same flood, with Delete and typing in the Output pane while it arrives;
# - clearflood: the same flood, with Edit, Clear All while it arrives;
# - paste: 4 MiB of random bytes in Output, Ctrl+A, Ctrl+C, another program reads the clipboard,
#   then Ctrl+V into the Input pane (EDITHOLD_PASTE_MIB, 4 by default; EDITHOLD_PASTE_READ=0
#   leaves out the other program's read);
# - clearall: 64 MiB (EDITHOLD_CLEAR_MIB) of random bytes at 100 MiB/s; two seconds in, in
#   Output: Ctrl+A, Ctrl+C, another program starts reading
#   the clipboard, "typed" is typed, Edit, Clear All; the program must still be there, and
#   the clipboard read again equal to the first read.
# EDITHOLD_ONLY=SCENARIO runs that one alone.
# Needs the packages of README.md and ../shared/desktop (VANTOREL_DESKTOP_TOOLS=DIR elsewhere).
set -u
here=$(cd "$(dirname "$0")" && pwd)
tools=${VANTOREL_DESKTOP_TOOLS:-$here/../../../shared/desktop}
[ -x "$tools/session.sh" ] || tools=/work/shared/desktop

if [ "${1:-}" != --inside ]; then
    program=$(realpath "${1:?usage: $0 PROGRAM [ROUNDS]}")
    for tool in Xvfb xdotool xclip xwininfo gcc python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    WM=1 exec "$tools/session.sh" "$0" --inside "$program" "${2:-3}"
fi
program=$2
rounds=$3
python=/usr/bin/python3
work=$(mktemp -d)
gcc -O2 -o "$work/xping" "$tools/xping.c" -lxcb || exit 77
app=
peer=
cleanup() {
    for pid in $peer $app; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
note() { echo "edithold: $*" >&2; }
wait_for() {
    local tries=$(($1 * 20))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}
listening() { ss -Hltn "sport = :$1" | grep -q .; }
window=
find_window() {
    local w
    for w in $(xdotool search --pid "$app" --name '^Vantorel$' 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && { window=$w; return 0; }
    done
    return 1
}
# A pane's middle, relative to the window: the Input pane above the Output pane, the two filling
# the window's lower part (the layout the window keeps at any size).
click_pane() { # Input:|Output:
    local w h
    read -r w h <<<"$(xwininfo -id "$window" | sed -n 's/.*\(Width\|Height\): *\([0-9]*\)/\2/p' | tr '\n' ' ')"
    local y=$((h * 41 / 100))
    [ "$1" = Output: ] && y=$((h * 68 / 100))
    xdotool mousemove --window "$window" $((w / 2)) "$y" click 1
}

R=
L=
start() { # kind mib [later]: the flood starts now, or with flood() for "later"
    read -r R L <<<"$("$python" "$here/editholdpeers.py" ports)"
    mkdir -p "$work/app"
    rm -f "$work/app/settings.ini"
    cp "$program" "$work/app/vantorel"
    (cd "$work/app" && exec ./vantorel) >>"$work/vantorel.log" 2>&1 &
    app=$!
    wait_for 20 find_window || { note "no window"; return 1; }
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
    xdotool key ctrl+a && xdotool type --delay 4 127.0.0.1 && xdotool key Tab ctrl+a
    xdotool type --delay 4 "$R" && xdotool key Tab ctrl+a
    xdotool type --delay 4 "$L" && xdotool key Tab space
    wait_for 10 listening "$L" || { note "Start did not listen"; return 1; }
    [ "${3:-}" = later ] || flood "$1" "$2"
}
flood() { # kind mib
    "$python" "$here/editholdpeers.py" flood "$1" "$2" "$R" "$L" >"$work/peer.log" 2>&1 &
    peer=$!
    wait_for 10 grep -q flooding "$work/peer.log" || { note "no flood"; return 1; }
}
stop() {
    note "  peer: $(tail -1 "$work/peer.log")"
    kill "$peer" "$app" 2>/dev/null
    wait "$peer" "$app" 2>/dev/null
    peer= app=
}
ping_for() { "$work/xping" "$window" 10 "$1" >"$work/xping.txt" 2>&1 & }
alive() { kill -0 "$app" 2>/dev/null && echo alive || echo GONE; }

only=${EDITHOLD_ONLY:-}
clear_mib=${EDITHOLD_CLEAR_MIB:-64}
paste_mib=${EDITHOLD_PASTE_MIB:-4}
paste_read=${EDITHOLD_PASTE_READ:-1}
runs() { [ -z "$only" ] || [ "$only" = "$1" ]; }
for round in $(seq "$rounds"); do
    if runs quiet; then
        start new 48 later || exit 1
        flood new 48 || exit 1
        ping_for 4
        xping_pid=$!
        wait "$xping_pid"
        note "round $round quiet: worst $(sed -n 's/.*worst=\([0-9.]*\).*/\1/p' "$work/xping.txt") ms, $(alive)"
        stop
    fi
    if runs delete; then
        start new 48 later || exit 1
        click_pane Output:
        flood new 48 || exit 1
        ping_for 4
        xping_pid=$!
        for _ in 1 2 3 4 5 6; do
            xdotool key Delete
            xdotool type --delay 20 ab
            sleep 0.2
        done
        wait "$xping_pid"
        note "round $round delete: worst $(sed -n 's/.*worst=\([0-9.]*\).*/\1/p' "$work/xping.txt") ms, $(alive)"
        stop
    fi
    if runs clearflood; then
        start new 48 later || exit 1
        click_pane Output:
        flood new 48 || exit 1
        ping_for 4
        xping_pid=$!
        for _ in 1 2 3 4; do
            xdotool key alt+e Up Return
            sleep 0.3
        done
        wait "$xping_pid"
        note "round $round clearflood: worst $(sed -n 's/.*worst=\([0-9.]*\).*/\1/p' "$work/xping.txt") ms, $(alive)"
        stop
    fi
    if runs paste; then
        start random "$paste_mib" || exit 1
        sleep $((1 + paste_mib / 8))
        click_pane Output:
        xdotool key ctrl+a ctrl+c
        sleep 0.3
        : >"$work/read1"
        [ "$paste_read" = 0 ] ||
            timeout 60 xclip -o -selection clipboard -t UTF8_STRING >"$work/read1" 2>/dev/null
        ping_for $((2 + paste_mib / 8))
        xping_pid=$!
        click_pane Input:
        xdotool key ctrl+v
        wait "$xping_pid"
        note "round $round paste: worst $(sed -n 's/.*worst=\([0-9.]*\).*/\1/p' "$work/xping.txt") ms, read $(stat -c %s "$work/read1") bytes, $(alive)"
        stop
    fi
    if runs clearall; then
        start random "$clear_mib" || exit 1
        sleep 2
        click_pane Output:
        xdotool key ctrl+a ctrl+c
        ping_for 12
        xping_pid=$!
        # The read goes on while the person types and clears, as another program's would.
        timeout 60 xclip -o -selection clipboard -t UTF8_STRING >"$work/read1" 2>/dev/null &
        reader=$!
        sleep 0.5
        xdotool type --delay 20 typed
        xdotool key alt+e Up Return
        wait "$reader"
        sleep 4
        timeout 60 xclip -o -selection clipboard -t UTF8_STRING >"$work/read2" 2>/dev/null
        wait "$xping_pid"
        same=$(cmp -s "$work/read1" "$work/read2" && echo same || echo DIFFERENT)
        cleared="not seen (A11Y=0)"
        [ "${A11Y:-1}" = 0 ] || cleared=$(timeout 60 "$python" "$here/editholda11y.py" "$app" 2>&1 | tail -1)
        note "round $round clearall: worst $(sed -n 's/.*worst=\([0-9.]*\).*/\1/p' "$work/xping.txt") ms, read $(stat -c %s "$work/read1") bytes, again $same, cleared: $cleared, $(alive)"
        stop
    fi
done
