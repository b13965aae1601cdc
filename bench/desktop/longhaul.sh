#!/bin/bash
# Floods through the built program in a memory cgroup of its own, on a virtual X display with and
# without assistive technology: random bytes and log text, each way and both ways at once, each
# byte checked at the receiver. Prints one line of figures per flood and PASS or what failed.
#   bench/desktop/longhaul.sh path/to/vantorel [--bytes N[K|M|G|T]] [--limit N[M|G]]
#                             [--kinds random,text] [--ways up,down,both] [--a11y 1,0]
#                             [--down-bytes N] [--timings judge|report]
# Defaults: 1 TiB per flood under a 1 GiB limit, every kind, way and a11y; --down-bytes sends
# that much remote to client instead (both ways: one side ends its sending long before the
# other); --timings report prints the window's ping, the screen reader's rounds and the catch-up
# without judging them (for cores other work shares). Needs root (the cgroup); exits 77 when
# something it needs is missing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
skip=77

usage() {
    sed -n '5,13p' "$0" | sed 's/^# //' >&2
    exit 2
}
bytes_of() { numfmt --from=iec "$1"; }

[ $# -ge 1 ] || usage
program=$(realpath "$1")
shift
bytes=1T limit=1G kinds=random,text ways=up,down,both a11ys=1,0
while [ $# -gt 0 ]; do
    case $1 in
    --bytes) bytes=$2; shift ;;
    --limit) limit=$2; shift ;;
    --kinds) kinds=$2; shift ;;
    --ways) ways=$2; shift ;;
    --a11y) a11ys=$2; shift ;;
    --timings) case $2 in judge|report) export LH_TIMINGS=$2 ;; *) usage ;; esac; shift ;;
    --down-bytes) down_bytes=$(bytes_of "$2") || usage; export LH_DOWN_BYTES=$down_bytes; shift ;;
    *) usage ;;
    esac
    shift
done
[ -x "$program" ] || { echo "longhaul: $program is not a program" >&2; exit 2; }
bytes=$(bytes_of "$bytes") && limit=$(bytes_of "$limit") || usage

for tool in Xvfb xauth dbus-run-session dbus-send openbox xdotool xprop ss gcc g++ numfmt; do
    command -v "$tool" >/dev/null 2>&1 || { echo "longhaul: skipped, $tool is missing"; exit $skip; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "longhaul: skipped, at-spi2-core is missing"; exit $skip; }
/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1 || { echo "longhaul: skipped, python3-pyatspi is missing"; exit $skip; }
[ -f /usr/include/xcb/xcb.h ] || { echo "longhaul: skipped, libxcb1-dev is missing"; exit $skip; }

# A memory cgroup for the program alone: version 1 where its memory controller is mounted, else
# the unified hierarchy's.
name=vantorel-longhaul-$$
if [ -w /sys/fs/cgroup/memory ]; then
    cgroup=/sys/fs/cgroup/memory/$name
    mkdir "$cgroup" && echo "$limit" >"$cgroup/memory.limit_in_bytes" || exit 1
    # Without swap in the limit the kernel cannot page the program out instead of ending it.
    [ -f "$cgroup/memory.memsw.limit_in_bytes" ] && echo "$limit" >"$cgroup/memory.memsw.limit_in_bytes" 2>/dev/null
elif grep -qw memory /sys/fs/cgroup/cgroup.controllers 2>/dev/null && [ -w /sys/fs/cgroup ]; then
    echo +memory >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null
    cgroup=/sys/fs/cgroup/$name
    mkdir "$cgroup" && echo "$limit" >"$cgroup/memory.max" || exit 1
    echo 0 >"$cgroup/memory.swap.max" 2>/dev/null
else
    echo "longhaul: skipped, no memory cgroup can be made here (root is needed)"
    exit $skip
fi

work=$(mktemp -d /tmp/vantorel-longhaul-XXXXXX)
cleanup() {
    # The program is gone by now; what is left in the cgroup goes with it.
    while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$cgroup/cgroup.procs" 2>/dev/null
    for _ in $(seq 1 50); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.1; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
gcc -O2 -pthread -o "$work/bin/floodpeer" "$here/longhaul/floodpeer.c" || exit 1
g++ -O2 -o "$work/bin/wmping" "$top/tests/blackbox/wmping.cpp" -lxcb || exit 1

echo "longhaul: $(numfmt --to=iec "$bytes") per flood under a $(numfmt --to=iec "$limit") cgroup ($cgroup);" \
    "kinds $kinds, ways $ways, a11y $a11ys; load $(cut -d' ' -f1-3 /proc/loadavg)"
rc=0
for a11y in ${a11ys//,/ }; do
    A11Y=$a11y WM=1 "$top/tests/support/desktop-session.sh" /usr/bin/python3 "$here/longhaul/longhaul.py" \
        "$program" "$work" "$cgroup" "$limit" "$bytes" "$kinds" "$ways" 2>>"$work/desktop.log" || rc=1
done
[ "$rc" = 0 ] && echo "longhaul: PASS" || echo "longhaul: FAIL"
exit $rc
