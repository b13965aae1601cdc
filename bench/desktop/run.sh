#!/bin/bash
# Vantorel on a real X display against a direct transfer and socat, in one run; see README.md.
#   bench/desktop/run.sh path/to/vantorel [--mib N] [--runs N] [--pings N] [--quick] [--out FILE]
#                        [--memory warm|fresh]
# Exits 77 when a tool it needs is missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
desktop=${VANTOREL_DESKTOP_TOOLS:-$(cd "$here/../../.." && pwd)/shared/desktop}
[ -d "$desktop" ] || desktop=/work/shared/desktop
skip=77

usage() {
    sed -n '2,5p' "$0" | sed 's/^# //' >&2
    exit 2
}

[ $# -ge 1 ] || usage
program=$1
shift
mib=256 runs=3 pings=10000 small_kib=4096 out= memory=warm
while [ $# -gt 0 ]; do
    case $1 in
    --mib) mib=$2; shift ;;
    --runs) runs=$2; shift ;;
    --pings) pings=$2; shift ;;
    --quick) mib=16 runs=1 pings=1000 small_kib=256 ;;
    --out) out=$2; shift ;;
    --memory) memory=$2; shift ;;
    *) usage ;;
    esac
    shift
done
case $memory in warm | fresh) ;; *) usage ;; esac
[ -x "$program" ] || { echo "deskbench: $program is not a program" >&2; exit 2; }

for tool in Xvfb xauth dbus-run-session dbus-send openbox xdotool xprop xwininfo socat xclip ss gcc; do
    command -v "$tool" >/dev/null 2>&1 || { echo "deskbench: skipped, $tool is missing"; exit $skip; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "deskbench: skipped, at-spi2-core is missing"; exit $skip; }
/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1 || { echo "deskbench: skipped, python3-pyatspi is missing"; exit $skip; }
[ -f /usr/include/xcb/xcb.h ] || { echo "deskbench: skipped, libxcb1-dev is missing"; exit $skip; }
for f in session.sh xping.c a11y-probe.py; do
    [ -f "$desktop/$f" ] || { echo "deskbench: skipped, $desktop/$f is missing"; exit $skip; }
done

# The streams live in memory so that reading them costs the peers nothing.
work=$(mktemp -d /dev/shm/vantorel-deskbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/streams" "$work/expect" "$work/app"
gcc -O2 -pthread -o "$work/bin/deskpeer" "$here"/deskpeer/*.c || exit 1
gcc -O2 -o "$work/bin/xping" "$desktop/xping.c" -lxcb || exit 1
gcc -O2 -pthread -o "$work/bin/corelat" "$here/corelat.c" || exit 1
# A copy of its own, so that its settings.ini is written beside it and not in the build tree.
cp "$program" "$work/app/vantorel"

started=$(date +%s)
bytes=$((mib * 1024 * 1024)) small=$((small_kib * 1024))
peer=$work/bin/deskpeer s=$work/streams
"$peer" gen random 1 "$bytes" "$s/random-a.bin" && "$peer" gen random 2 "$bytes" "$s/random-b.bin" &&
    "$peer" gen text 3 "$bytes" "$s/text.bin" && "$peer" gen pings 4 "$pings" "$s/pings.bin" || exit 1

# What each pane should show after each row: characters, the same with a last unfinished
# character held back, the end of the text, and for the smaller text run the whole text.
expected() { # name stream bytes prefix suffix [full]
    local info
    info=$("$peer" expect "$2" "$3" "$4" "$5" "$work/expect/$1.tail" ${6:+"$work/expect/$1.full"}) || return 1
    echo "$info" | sed 's/.* chars=\([0-9]*\) chars_held=\([0-9]*\).*/\1 \2/' >"$work/expect/$1.info"
}
pids=()
expected random-in "$s/random-a.bin" "$bytes" "" "" & pids+=($!)
expected random-out "$s/pings.bin" 0 G D & pids+=($!)
expected text-in "$s/text.bin" "$bytes" "" "" & pids+=($!)
expected text-out "$s/pings.bin" 0 G D & pids+=($!)
expected both-in "$s/random-a.bin" "$bytes" "" "" & pids+=($!)
expected both-out "$s/random-b.bin" "$bytes" G D & pids+=($!)
expected rtt-in "$s/pings.bin" "$pings" "" "" & pids+=($!)
expected rtt-out "$s/pings.bin" "$pings" G D & pids+=($!)
expected smalltext-in "$s/text.bin" "$small" "" "" full & pids+=($!)
expected smalltext-out "$s/pings.bin" 0 G D full & pids+=($!)
for p in "${pids[@]}"; do wait "$p" || exit 1; done

# What fresh memory costs on this machine, measured after a pause long enough for a host to have
# taken back what the steps above freed.
sleep 5
touch_rate=$("$peer" touchrate 256) || exit 1

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cores_before=$("$work/bin/corelat") || exit 1
echo "deskbench: $mib MiB, $runs run(s), $pings round trips; load average before: $load_before" >&2
DB_WORK=$work DB_DESKTOP=$desktop DB_RUNS=$runs DB_SMALL=$small DB_MIB=$mib DB_MEMORY=$memory WM=1 \
    "$desktop/session.sh" bash "$here/transfers.sh"
rc=$?
[ "$rc" = 0 ] || echo "deskbench: the desktop session ended with $rc" >&2
cores_after=$("$work/bin/corelat") || exit 1

report=$(/usr/bin/python3 "$here/report.py" "$work/results.txt" --mib "$mib" --runs "$runs" --pings "$pings" \
    --small-kib "$small_kib" --seconds $(($(date +%s) - started)) --load "$load_before → $(cut -d' ' -f1-3 /proc/loadavg)" \
    --program "$program" --memory "$memory" --touch "$touch_rate" --cores "$cores_before" --cores "$cores_after")
echo "$report"
[ -z "$out" ] || echo "$report" >"$out"
[ -z "${DESKBENCH_KEEP:-}" ] || cp "$work/results.txt" "$DESKBENCH_KEEP"
