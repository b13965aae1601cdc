#!/bin/bash
# The measuring half of run.sh: runs inside the throw-away desktop (session.sh, WM=1) and appends
# one line of key=value per transfer to $DB_WORK/results.txt. Not meant to be started by hand.
set -u

work=$DB_WORK
bin=$work/bin
streams=$work/streams
expect=$work/expect
results=$work/results.txt
log=$work/vantorel.log
desktop=$DB_DESKTOP
runs=$DB_RUNS
small=$DB_SMALL
mib=$DB_MIB
memory=$DB_MEMORY
a11y_python=/usr/bin/python3

note() { echo "deskbench: $*" >&2; }

# The peers' arguments for a row.
row_args() {
    case $1 in
    random) echo "--up $streams/random-a.bin" ;;
    text) echo "--up $streams/text.bin" ;;
    both) echo "--up $streams/random-a.bin --down $streams/random-b.bin" ;;
    rtt) echo "--rtt $streams/pings.bin" ;;
    smalltext) echo "--up $streams/text.bin --bytes $small" ;;
    esac
}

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

gone() { ! kill -0 "$1" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -c1)" = Z ]; }
listening() { ss -Hltn "sport = :$1" | grep -q .; }
proc_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
# "pings=5 median=1.2" -> "xp_pings=5 xp_median=1.2"
prefixed() { sed -n "s/\([a-z0-9_]*\)=/$1\1=/gp" | tail -1; }

app=
window=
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

stop_app() {
    [ -n "$app" ] || return 0
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    app=
}

# Copy as a user does it: click into the pane, select all, Copy; then what the clipboard holds.
copy_check() { # pane-name x y w h fullfile  (x, y in the window)
    local name=$1 x=$2 y=$3 w=$4 h=$5 full=$6 got=$work/clipboard.out
    # An empty clipboard first, so that a Copy that does nothing cannot pass on an older copy.
    # xclip stays to serve it until the program takes the clipboard over.
    xclip -selection clipboard -i /dev/null >/dev/null 2>&1 </dev/null
    xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
    xdotool key ctrl+a ctrl+c
    sleep 0.3
    xclip -selection clipboard -o >"$got" 2>/dev/null
    if cmp -s "$got" "$full"; then
        echo "copy_${name%:}=exact"
    else
        echo "copy_${name%:}=differs($(stat -c %s "$got")_of_$(stat -c %s "$full")_bytes)"
    fi
}

# Where the panes were found in the window, for Copy in a program without accessibility.
panes_at=$work/panes-at.txt

# The memory Vantorel's panes will fill, with room for the blocks made ahead.
held_mib() {
    case $1 in
    both) echo $((2 * mib + 64)) ;;
    random | text) echo $((mib + 64)) ;;
    *) echo 64 ;;
    esac
}

holder=
# Warm: memory touched and freed just before the flood, as on a machine that never hands freed
# memory back to a host. Fresh: long enough after the last program's end for the host to have
# taken back what it freed, so every page Vantorel fills costs a fault in the host as well.
prepare_memory() { # row
    if [ "$memory" = warm ]; then
        "$bin/deskpeer" hold "$(held_mib "$1")" >"$work/hold.out" &
        holder=$!
    else
        sleep 4
    fi
}
release_memory() {
    [ -n "$holder" ] || return 0
    wait_for 30 grep -q held "$work/hold.out"
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=
}

vantorel_transfer() { # row a11y(0|1) run
    local row=$1 a11y=$2 run=$3 mode=vantorel
    [ "$a11y" = 1 ] && mode=vantorel-a11y
    local R L
    read -r R L <<<"$("$bin/deskpeer" ports 2)"
    prepare_memory "$row"
    if [ "$a11y" = 1 ]; then
        (cd "$work/app" && exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ./vantorel) >>"$log" 2>&1 &
    else
        (cd "$work/app" && exec env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON ./vantorel) >>"$log" 2>&1 &
    fi
    app=$!
    local line="row=$row mode=$mode run=$run"
    if ! wait_for 20 find_window; then
        echo "$line ok=0 error=\"the window did not appear\"" >>"$results"
        release_memory
        stop_app
        return
    fi
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
    # The fields may hold the last run's values (settings.ini): replace them.
    xdotool key ctrl+a && xdotool type --delay 4 127.0.0.1 && xdotool key Tab ctrl+a
    xdotool type --delay 4 "$R" && xdotool key Tab ctrl+a
    xdotool type --delay 4 "$L" && xdotool key Tab space
    if ! wait_for 10 listening "$L"; then
        echo "$line ok=0 error=\"Start did not make it listen on $L\"" >>"$results"
        release_memory
        stop_app
        return
    fi
    local idle
    idle=$(proc_kb "$app" VmRSS)
    "$a11y_python" "$desktop/a11y-probe.py" vantorel 600 >"$work/probe.out" 2>&1 &
    local probe=$!
    sleep 1 # lets the probe find the program before the flood starts
    "$bin/xping" "$window" 10 600 >"$work/xping.out" 2>&1 &
    local xp=$!
    release_memory
    local result
    # shellcheck disable=SC2046
    result=$("$bin/deskpeer" run --listen "$R" --connect "$L" $(row_args "$row") --timeout 300)
    local rss
    rss=$(proc_kb "$app" VmRSS)
    kill -TERM "$xp" "$probe" 2>/dev/null
    wait "$xp" 2>/dev/null
    # A probe still looking for a program that is not on the bus does not hear SIGTERM; one that
    # waits for an answer hears it when the answer comes (at most 10 s).
    wait_for $((a11y ? 12 : 2)) gone "$probe" || kill -KILL "$probe" 2>/dev/null
    wait "$probe" 2>/dev/null
    local xping_out probe_out
    xping_out=$(prefixed xp_ <"$work/xping.out")
    probe_out=$(prefixed ap_ <"$work/probe.out")
    [ -n "$probe_out" ] || probe_out="ap_state=not_on_bus"
    line="$line $result idle_kb=$idle rss_kb=$rss ${xping_out:-xp_state=none} ${probe_out:-ap_state=none}"

    local checks="" fullIn=- fullOut=-
    if [ "$row" = smalltext ]; then
        fullIn=$expect/$row-in.full fullOut=$expect/$row-out.full
    fi
    if [ "$a11y" = 1 ]; then
        local inChars inHeld outChars outHeld pc
        read -r inChars inHeld <"$expect/$row-in.info"
        read -r outChars outHeld <"$expect/$row-out.info"
        pc=$("$a11y_python" "$(dirname "$0")/panecheck.py" "$app" 120 \
            Input: "$inChars" "$inHeld" "$expect/$row-in.tail" "$fullIn" \
            Output: "$outChars" "$outHeld" "$expect/$row-out.tail" "$fullOut" 2>&1)
        checks=$(echo "$pc" | sed -n 's/.*pane=Input: \(.*\)/\1/p' | sed 's/\([a-z_]*\)=/in_\1=/g')
        checks="$checks $(echo "$pc" | sed -n 's/.*pane=Output: \(.*\)/\1/p' | sed 's/\([a-z_]*\)=/out_\1=/g')"
        echo "$pc" | grep -q 'ok=0' && checks="$checks check_error=$(echo "$pc" | tr ' \n' '__')"
        local wx wy
        read -r wx wy <<<"$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left [XY]: *\([-0-9]*\)/\1/p' | tr '\n' ' ')"
        echo "$pc" | sed -n 's/.*pane=\([A-Za-z]*:\) .* x=\([-0-9]*\) y=\([-0-9]*\) w=\([0-9]*\) h=\([0-9]*\).*/\1 \2 \3 \4 \5/p' |
            while read -r name x y w h; do echo "$name $((x - wx)) $((y - wy)) $w $h"; done >"$panes_at"
    fi
    if [ "$row" = smalltext ] && [ -s "$panes_at" ]; then
        local name x y w h
        while read -r name x y w h; do
            if [ "$name" = Input: ]; then
                checks="$checks $(copy_check "$name" "$x" "$y" "$w" "$h" "$fullIn")"
            else
                checks="$checks $(copy_check "$name" "$x" "$y" "$w" "$h" "$fullOut")"
            fi
        done <"$panes_at"
    fi
    echo "$line $checks hwm_kb=$(proc_kb "$app" VmHWM) end_rss_kb=$(proc_kb "$app" VmRSS)" >>"$results"
    stop_app
}

yardstick_transfer() { # row mode run
    local row=$1 mode=$2 run=$3 R L relay='' result
    read -r R L <<<"$("$bin/deskpeer" ports 2)"
    case $mode in
    direct) L=$R ;;
    socat) socat "TCP-LISTEN:$L,bind=127.0.0.1,reuseaddr" "TCP:127.0.0.1:$R" & relay=$! ;;
    socat-b) socat -b 131072 "TCP-LISTEN:$L,bind=127.0.0.1,reuseaddr" "TCP:127.0.0.1:$R" & relay=$! ;;
    esac
    # shellcheck disable=SC2046
    result=$("$bin/deskpeer" run --listen "$R" --connect "$L" $(row_args "$row") --timeout 300)
    if [ -n "$relay" ]; then
        kill "$relay" 2>/dev/null
        wait "$relay" 2>/dev/null
    fi
    echo "row=$row mode=$mode run=$run $result" >>"$results"
}

trap 'stop_app; release_memory' EXIT
for run in $(seq 1 "$runs"); do
    for row in random text both rtt; do
        note "run $run of $runs: $row"
        for mode in direct socat socat-b; do
            yardstick_transfer "$row" "$mode" "$run"
        done
        vantorel_transfer "$row" 0 "$run"
        vantorel_transfer "$row" 1 "$run"
    done
done
note "the panes' text after a smaller text run"
vantorel_transfer smalltext 1 1
vantorel_transfer smalltext 0 1
