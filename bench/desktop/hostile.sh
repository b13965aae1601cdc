#!/bin/bash
# Crafted streams from a remote host through Vantorel to a client, on a virtual X display: how late
# the window answers, how much memory the panes take, what a screen reader gets; see README.md.
#   bench/desktop/hostile.sh path/to/vantorel [ROW...] [--runs N] [--copy-mib N] [--reader-mib N]
#            [--newlines N] [--flood MIB_PER_S] [--fonts many] [--shots DIR] [--out FILE]
#   ROW: fonts blocks newlines copy reader glyphs lead (all by default)
#   A11Y=0 runs without assistive technology, A11Y=both runs each row both ways (default: with).
# Exits 77 when a tool it needs is missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
desktop=${VANTOREL_DESKTOP_TOOLS:-$(cd "$here/../../.." && pwd)/shared/desktop}
[ -d "$desktop" ] || desktop=/work/shared/desktop
skip=77
all_rows="fonts blocks newlines copy reader glyphs lead"

usage() {
    sed -n '3,7p' "$0" | sed 's/^# //' >&2
    exit 2
}

if [ -z "${_HOSTILE_INNER:-}" ]; then
    [ $# -ge 1 ] || usage
    program=$1
    shift
    rows="" runs=3 copy_mib=1024 reader_mib=64 newlines=200000000 flood=4 fonts=any shots= out=
    while [ $# -gt 0 ]; do
        case $1 in
        --runs) runs=$2; shift ;;
        --copy-mib) copy_mib=$2; shift ;;
        --reader-mib) reader_mib=$2; shift ;;
        --newlines) newlines=$2; shift ;;
        --flood) flood=$2; shift ;;
        --fonts) fonts=$2; shift ;;
        --shots) shots=$2; shift ;;
        --out) out=$2; shift ;;
        fonts | blocks | newlines | copy | reader | glyphs | lead) rows="$rows $1" ;;
        *) usage ;;
        esac
        shift
    done
    [ -n "$rows" ] || rows=$all_rows
    [ -x "$program" ] || { echo "hostile: $program is not a program" >&2; exit 2; }
    case ${A11Y:-1} in 0) modes=0 ;; both) modes="1 0" ;; *) modes=1 ;; esac

    for tool in Xvfb xauth dbus-run-session dbus-send openbox xdotool xprop xwininfo xclip import \
        convert fc-list ss gcc timeout; do
        command -v "$tool" >/dev/null 2>&1 || { echo "hostile: skipped, $tool is missing"; exit $skip; }
    done
    [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "hostile: skipped, at-spi2-core is missing"; exit $skip; }
    /usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1 || { echo "hostile: skipped, python3-pyatspi is missing"; exit $skip; }
    [ -f /usr/include/xcb/xcb.h ] || { echo "hostile: skipped, libxcb1-dev is missing"; exit $skip; }
    [ -f "$desktop/session.sh" ] || { echo "hostile: skipped, $desktop/session.sh is missing"; exit $skip; }
    font_files=$(fc-list --format '%{file}\n' | sort -u | wc -l)
    noto=$(fc-list --format '%{file}\n' | sort -u | grep -c '/noto/')
    if [ "$fonts" = many ] && ! fc-list --format '%{family}\n' | grep -q 'Noto Sans CJK'; then
        echo "hostile: skipped, many fonts asked for but Noto is not all installed ($font_files font files);" \
            "apt-get install fonts-noto-core fonts-noto-extra fonts-noto-cjk"
        exit $skip
    fi

    work=$(mktemp -d /dev/shm/vantorel-hostile-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/bin" "$work/app" "$work/streams"
    [ -n "$shots" ] || shots=$PWD/hostile-shots
    mkdir -p "$shots"
    gcc -O2 -pthread -o "$work/bin/hostilepeer" "$here/hostilepeer.c" || exit 1
    gcc -O2 -o "$work/bin/hostileping" "$here/hostileping.c" -lxcb || exit 1
    /usr/bin/python3 "$here/hostilestreams.py" "$work/streams" >/dev/null || exit 1
    cp "$program" "$work/app/vantorel"

    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    echo "hostile: rows:$rows; load average before: $load_before" >&2
    _HOSTILE_INNER=1 H_WORK=$work H_ROWS=$rows H_MODES=$modes H_RUNS=$runs H_COPY_MIB=$copy_mib \
        H_READER_MIB=$reader_mib H_NEWLINES=$newlines H_FLOOD=$flood H_SHOTS=$shots H_HERE=$here \
        WM=1 "$desktop/session.sh" bash ${HOSTILE_TRACE:+-x} "$0"
    rc=$?
    [ "$rc" = 0 ] || echo "hostile: the desktop session ended with $rc" >&2
    {
        echo "# Hostile streams through Vantorel"
        echo
        echo "$program; $(date -u '+%F %H:%M') UTC; $font_files font files ($noto Noto); $(nproc) CPUs;" \
            "load average $load_before → $(cut -d' ' -f1-3 /proc/loadavg). The machine is shared:" \
            "timings are noisy, compare ranges. Window answer = _NET_WM_PING round trip every 10 ms;" \
            "RSS per MiB = (VmRSS or VmHWM − VmRSS after Start) / MiB shown. Screenshots: $shots"
        echo
        echo "| row | A11Y | run | window worst / p99 ms | memory | other | goal | result |"
        echo "|---|---|---|---|---|---|---|---|"
        cat "$work/rows.md" 2>/dev/null
    } >"$work/report.md"
    cat "$work/report.md"
    [ -z "$out" ] || cp "$work/report.md" "$out"
    exit 0
fi

# ---- Inside the desktop session ----
work=$H_WORK bin=$H_WORK/bin streams=$H_WORK/streams here=$H_HERE shots=$H_SHOTS
log=$work/vantorel.log table=$work/rows.md
python=/usr/bin/python3
note() { echo "hostile: $*" >&2; }

# Polls a command every 50 ms for up to $1 seconds.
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
proc_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
field() { echo "$2" | sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; } # field NAME LINE
per_mib() { awk -v kb="$1" -v idle="$2" -v bytes="$3" 'BEGIN { printf "%.2f", (kb - idle) / 1024 / (bytes / 1048576) }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a <= b) }'; }
verdict() { if le "$1" "$2"; then echo pass; else echo "**fail**"; fi; }

app= window= peer_pid= pinger= helpers=()
cleanup() {
    [ -z "$pinger" ] || kill "$pinger" 2>/dev/null
    for p in "${helpers[@]}"; do kill "$p" 2>/dev/null; done
    [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null
    [ -z "$app" ] || kill "$app" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT

find_window() {
    local w
    for w in $(xdotool search --pid "$app" --name '^Vantorel$' 2>/dev/null); do
        if xwininfo -id "$w" 2>/dev/null | grep -q IsViewable; then
            window=$w
            return 0
        fi
    done
    return 1
}

# A fresh program per row, started as a user would: fields typed, Start pressed.
start_app() { # a11y
    local R L
    read -r R L <<<"$("$bin/hostilepeer" ports 2)"
    rm -f "$work/app/settings.ini"
    if [ "$1" = 1 ]; then
        (cd "$work/app" && exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ./vantorel) >>"$log" 2>&1 &
    else
        (cd "$work/app" && exec env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON ./vantorel) >>"$log" 2>&1 &
    fi
    app=$!
    wait_for 20 find_window || { note "the window did not appear"; return 1; }
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
    xdotool key ctrl+a && xdotool type --delay 4 127.0.0.1 && xdotool key Tab ctrl+a
    xdotool type --delay 4 "$R" && xdotool key Tab ctrl+a
    xdotool type --delay 4 "$L" && xdotool key Tab space
    wait_for 10 listening "$L" || { note "Start did not make it listen on $L"; return 1; }
    idle_kb=$(proc_kb "$app" VmRSS)
    coproc PEER { exec "$bin/hostilepeer" run --listen "$R" --connect "$L" --timeout 1800 --wait 60; }
    peer_pid=$PEER_PID
    local ready
    read -r -t 20 ready <&"${PEER[0]}"
    case $ready in ok*) ;; *) note "the peers did not connect: $ready"; return 1 ;; esac
    sleep 0.5 # the window settles after Start
}

stop_app() {
    if [ -n "$peer_pid" ]; then
        echo close >&"${PEER[1]}" 2>/dev/null
        wait_for 5 eval '! kill -0 '"$peer_pid" || kill "$peer_pid" 2>/dev/null
        wait "$peer_pid" 2>/dev/null
        peer_pid=
    fi
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null
        wait "$app" 2>/dev/null
        app=
    fi
}

peer() { # command... ; the peer's answer, waited for at most 10 minutes
    local reply=""
    echo "$*" >&"${PEER[1]}"
    read -r -t 600 reply <&"${PEER[0]}" || reply="fail error=\"no answer from the peer\""
    echo "$reply"
}

# A command whose answer must be ok; otherwise the row fails with what the peer saw.
sent_ok() { # row command...
    local r=$1 reply
    shift
    reply=$(peer "$@")
    case $reply in ok*) return 0 ;; esac
    [ -z "$pinger" ] || ping_stop >/dev/null
    row "$r" "$a11y" "${run:-1}" "" "" "the client did not get the stream ($*): ${reply//\"/}" "" "**fail**"
    return 1
}

pings=0
ping_start() {
    pings=$((pings + 1))
    "$bin/hostileping" ping "$window" 10 1800 >"$work/ping.$pings.out" 2>&1 &
    pinger=$!
}
ping_stop() { # prints "worst p99"
    local out rc tries=100
    kill -TERM "$pinger" 2>/dev/null
    # Mostly called in $(...), whose shell cannot wait for the pinger: its figures are awaited.
    until grep -q 'worst=' "$work/ping.$pings.out" 2>/dev/null || [ "$tries" = 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    wait "$pinger" 2>/dev/null
    rc=$?
    pinger=
    out=$(tail -1 "$work/ping.$pings.out")
    case $out in *worst=*) ;; *) note "the window's pings failed (exit $rc): $out" ;; esac
    echo "$(field worst "$out") $(field p99 "$out") $(field late "$out")"
}

# Waits until the program's memory stops growing for a second (the panes have indexed what came).
settled() {
    local last=-1 cur stable=0 tries=$((${1:-120} * 5))
    while [ "$tries" -gt 0 ]; do
        cur=$(proc_kb "$app" VmRSS)
        if [ "$cur" = "$last" ]; then stable=$((stable + 1)); else stable=0; fi
        [ "$stable" -ge 5 ] && return 0
        last=$cur
        tries=$((tries - 1))
        sleep 0.2
    done
    return 1
}

# The panes' places relative to the window, learnt before the rows from a program with
# assistive technology, so that rows without it can click into a pane too.
geometry=$work/geometry.txt
learn_geometry() {
    local wx wy tries=20 last=
    (cd "$work/app" && exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ./vantorel) >>"$log" 2>&1 &
    app=$!
    if wait_for 20 find_window; then
        xdotool windowactivate --sync "$window" >/dev/null 2>&1
        # Read twice alike, so that a window the window manager is still placing does not count.
        while [ "$tries" -gt 0 ]; do
            read -r wx wy <<<"$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left [XY]: *\([-0-9]*\)/\1/p' | tr '\n' ' ')"
            timeout 60 "$python" "$here/hostilea11y.py" geometry "$app" |
                while read -r name x y w h; do echo "$name $((x - wx)) $((y - wy)) $w $h"; done >"$geometry.new"
            if [ -s "$geometry.new" ] && ! grep -q -- ' -' "$geometry.new" && [ "$(cat "$geometry.new")" = "$last" ]; then
                mv "$geometry.new" "$geometry"
                break
            fi
            last=$(cat "$geometry.new")
            tries=$((tries - 1))
            sleep 0.3
        done
    fi
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    app= window=
    [ -s "$geometry" ] || note "the panes' places are unknown: no screenshots, no Copy"
}
pane_at() { sed -n "s/^$1 //p" "$geometry"; } # NAME -> x y w h relative to the window

shot() { # file: the Output pane, four times its size
    local x y w h wx wy
    read -r x y w h <<<"$(pane_at Output:)"
    read -r wx wy <<<"$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left [XY]: *\([-0-9]*\)/\1/p' | tr '\n' ' ')"
    [ -n "$w" ] || return 1
    timeout 20 import -window root -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage png:- |
        timeout 20 convert - -filter point -resize 400% "$1"
}

row() { # cells...
    local line="|"
    for cell in "$@"; do line="$line $cell |"; done
    echo "$line" >>"$table"
    note "$line"
}

# The rows, one function each (row_NAME), run on this desktop with the helpers above.
. "$here/hostilerows.sh"

learn_geometry
for a11y in $H_MODES; do
    for r in $H_ROWS; do
        case $r in fonts | blocks | lead) reps=$H_RUNS ;; *) reps=1 ;; esac
        case $a11y$r in 0lead | 0reader) reps=1 ;; esac
        for run in $(seq 1 "$reps"); do
            note "$r, A11Y=$a11y, run $run of $reps"
            if start_app "$a11y"; then
                "row_$r"
            else
                row "$r" "$a11y" "$run" "" "" "the program did not start the relay" "" "**fail**"
            fi
            stop_app
        done
    done
done
