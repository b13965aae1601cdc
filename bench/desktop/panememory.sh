#!/bin/bash
# What the Output pane costs in resident memory, and what Clear All gives back, in the real
# program on an X desktop with a window manager:
#   WM=1 tests/support/desktop-session.sh bench/desktop/panememory.sh PROGRAM [--runs N] [--sizes "64 256"]
# PROGRAM is the Linux build's vantorel, a Windows zip or an unpacked zip's vantorel.exe (run under
# Wine, in the prefix VANTOREL_WINEPREFIX, default /tmp/vantorel-panememory-prefix). Random bytes
# go from a server through the relay to a client (the Output pane), SIZE MiB at a time, each size
# in turn, --runs times over, with Clear All after each. The resident memory (VmRSS of the process
# that runs the program: the wine-preloader's under Wine) is sampled idle after Start, just after
# each transfer, 5 s after it, and 2 s after Clear All. Per MiB = (RSS - RSS before that transfer)
# / MiB shown. Prints one line per transfer, the mappings that grew most since idle (resident
# memory per mapped file, "[anon]" for the heap and other private memory), and a summary.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$(realpath "$1")
shift
runs=3 sizes="64 256"
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    *) echo "usage: $0 PROGRAM [--runs N] [--sizes \"64 256\"]" >&2; exit 2 ;;
    esac
done
for tool in xdotool xwininfo python3 ss; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing" >&2; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run it inside tests/support/desktop-session.sh" >&2; exit 2; }

work=$(mktemp -d /tmp/vantorel-panememory-XXXXXX)
pids=()
wine=0
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    [ "$wine" = 0 ] || wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A folder of the program's own, so that its settings.ini goes there.
case $program in
*.zip)
    wine=1
    unzip -q "$program" -d "$work" || fail "the zip does not unpack"
    exe=$(find "$work" -maxdepth 2 -name vantorel.exe | head -1) ;;
*.exe)
    wine=1
    cp -r "$(dirname "$program")" "$work/app"
    exe="$work/app/vantorel.exe" ;;
*)
    mkdir -p "$work/app"
    cp "$program" "$work/app/vantorel"
    exe="$work/app/vantorel" ;;
esac
if [ "$wine" = 1 ]; then
    export WINEPREFIX=${VANTOREL_WINEPREFIX:-/tmp/vantorel-panememory-prefix} WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml="
    unset WINEPATH
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >/dev/null 2>&1
        wineserver -w
    fi
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
    (cd "$(dirname "$exe")" && exec wine vantorel.exe) >"$work/vantorel.log" 2>&1 &
else
    (cd "$(dirname "$exe")" && exec ./vantorel) >"$work/vantorel.log" 2>&1 &
fi
pids+=($!)

window=""
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { cat "$work/vantorel.log" >&2; fail "no window called Vantorel"; }
# The process that holds the program's memory: under Wine the one the preloader made into
# vantorel.exe, in this run's prefix (others may run it in theirs).
app=${pids[0]}
if [ "$wine" = 1 ]; then
    app=""
    for p in $(pgrep -x vantorel.exe); do
        case $(readlink "/proc/$p/exe") in */wine*) ;; *) continue ;; esac
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && app=$p
    done
    [ -n "$app" ] || fail "no Wine process runs vantorel.exe in $WINEPREFIX"
fi
rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$app/status"; }
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$app/status"; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
per_mib() { awk -v kb="$1" -v before="$2" -v size="$3" 'BEGIN { printf "%.2f", (kb - before) / 1024 / size }'; }
# Waits until the resident memory has not changed for a second, at most SECONDS.
settle() {
    local last=-1 cur stable=0 tries=$(($1 * 5))
    while [ "$tries" -gt 0 ]; do
        cur=$(rss)
        if [ "$cur" = "$last" ]; then stable=$((stable + 1)); else stable=0; fi
        [ "$stable" -ge 5 ] && return 0
        last=$cur
        tries=$((tries - 1))
        sleep 0.2
    done
}

read -r relay_port server_port <<<"$(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus "$window"
sleep 0.5
xdotool type --delay 20 "127.0.0.1"
xdotool key Tab && xdotool type --delay 20 "$server_port"
xdotool key Tab && xdotool type --delay 20 "$relay_port"
xdotool key Tab space
listening() { ss -ltn "sport = :$relay_port" | grep -q LISTEN; }
wait_listening() {
    for _ in $(seq 1 100); do listening && return 0; sleep 0.1; done
    return 1
}
wait_listening || fail "Start did not make it listen on $relay_port"
geometry=$(xdotool getwindowgeometry --shell "$window")
eval "$geometry"
menubar=$((HEIGHT - 440))
start_again() {
    # The relay ends with the client; Start (3360,960 twips in the Options frame at 120,0) is
    # pressed until the program listens again.
    for _ in $(seq 1 20); do
        listening && return 0
        xdotool mousemove --window "$window" $(((120 + 3360 + 487) / 15)) $((menubar + (960 + 127) / 15)) click 1
        for _ in $(seq 1 10); do listening && return 0; sleep 0.1; done
    done
    return 1
}
# Menus are shown in override-redirect windows, under Wine as under Qt's own X platform.
popups() {
    local id n=0
    for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        xwininfo -id "$id" -stats 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        xwininfo -id "$id" -stats 2>/dev/null | grep -q 'IsViewable' && n=$((n + 1))
    done
    echo "$n"
}
clear_all() {
    local shown
    shown=$(popups)
    # The Edit menu is a window of its own; keys sent before it shows go to the main window, so
    # they wait for it (a busy program opens it late).
    for _ in 1 2 3; do
        xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus "$window"
        xdotool key alt+e
        for _ in $(seq 1 50); do [ "$(popups)" -gt "$shown" ] && break; sleep 0.1; done
        if [ "$(popups)" -gt "$shown" ]; then
            # It opens on Clear Input; Clear All is the third item.
            xdotool key Down Down Return
            for _ in $(seq 1 50); do [ "$(popups)" -gt "$shown" ] || return 0; sleep 0.1; done
        fi
        xdotool key Escape
    done
    fail "the Edit menu did not open"
}

# Resident KiB per mapped file ("[anon]" for memory of no file), from /proc/PID/smaps.
by_mapping() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anon]" : $6) }
         /^Rss:/ { kb[name] += $2 }
         END { for (n in kb) print kb[n], n }' "/proc/$app/smaps"
}
# The mappings whose resident memory grew most from the first snapshot to the second.
growth() {
    awk 'NR == FNR { was[$2] = $1; next } { d = $1 - was[$2]; if (d > 1024 || d < -1024) printf "%+.1f MiB %s\n", d / 1024, $2 }' \
        "$1" "$2" | sort -gr | head -8 | sed 's/^/    /'
}

sleep 2
settle 20
idle=$(rss)
by_mapping >"$work/idle.map"
kind=$([ "$wine" = 1 ] && echo "under Wine ($(wine --version 2>/dev/null))" || echo "on Linux")
echo "program: $program, $kind"
echo "idle after Start: $(mib "$idle") MiB"
worst_per_mib=0 worst_cleared=0
for run in $(seq 1 "$runs"); do
    for size in $sizes; do
        before=$(rss)
        out=$(timeout 600 python3 "$root/tests/wine/peers.py" "$relay_port" "$server_port" "$size" download)
        case $out in *FAILED*|"") fail "run $run, $size MiB: $out" ;; esac
        after=$(rss)
        sleep 5
        later=$(rss)
        settle 60
        settled=$(rss)
        by_mapping >"$work/settled.map"
        for _ in $(seq 1 100); do listening || break; sleep 0.1; done
        clear_all
        sleep 2
        settle 20
        cleared=$(rss)
        by_mapping >"$work/cleared.map"
        per=$(per_mib "$settled" "$before" "$size")
        above=$(awk -v c="$cleared" -v i="$idle" 'BEGIN { printf "%.1f", (c - i) / 1024 }')
        echo "run $run, $size MiB: before $(mib "$before"), after $(mib "$after")" \
            "($(per_mib "$after" "$before" "$size")/MiB), 5 s after $(mib "$later")" \
            "($(per_mib "$later" "$before" "$size")/MiB), settled $(mib "$settled") ($per/MiB)," \
            "after Clear All $(mib "$cleared") MiB ($above above idle); $out"
        echo "  grown since idle, settled after the transfer:"
        growth "$work/idle.map" "$work/settled.map"
        echo "  grown since idle, after Clear All:"
        growth "$work/idle.map" "$work/cleared.map"
        worst_per_mib=$(awk -v a="$worst_per_mib" -v b="$per" 'BEGIN { print (b > a ? b : a) }')
        worst_cleared=$(awk -v a="$worst_cleared" -v b="$above" 'BEGIN { print (b > a ? b : a) }')
        start_again || fail "Start did not listen again after run $run, $size MiB"
    done
done
echo "summary: idle $(mib "$idle") MiB, peak $(mib "$(hwm)") MiB, worst $worst_per_mib MiB per MiB" \
    "settled, worst $worst_cleared MiB above idle after Clear All"
