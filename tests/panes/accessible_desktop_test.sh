#!/bin/bash
# On an X desktop, over the accessibility bus as a screen reader reads it: after a client has sent
# boxes, the same characters as text, and 64 MiB of random bytes through the relay, each box of the
# Input pane is a text-attribute run of its own with a background colour (the text has none), a
# byte that does not decode is marked invalid, a question for the whole text is answered with a
# bounded piece, and the program is still on the bus afterwards. Exits 77 (skipped) where the
# desktop tools are missing. Whether U+2400 sent as text is boxed depends on the fonts: the panes'
# own verdict says, from paneverdicts (tests/panes/paneverdicts.cpp) on the same desktop.
#   tests/panes/accessible_desktop_test.sh PATH-TO-VANTOREL PATH-TO-PANEVERDICTS
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/main-window.sh"
a11y_python=/usr/bin/python3

if [ "${1:-}" != --inside ]; then
    program=$(realpath "${1:?usage: $0 PATH-TO-VANTOREL PATH-TO-PANEVERDICTS}")
    verdicts=$(realpath "${2:?usage: $0 PATH-TO-VANTOREL PATH-TO-PANEVERDICTS}")
    for tool in Xvfb xauth dbus-run-session dbus-send openbox xdotool python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    "$a11y_python" -c 'import pyatspi' >/dev/null 2>&1 || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
    [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core is not installed"; exit 77; }
    WM=1 exec "$here/../support/desktop-session.sh" "$0" --inside "$program" "$verdicts"
fi
program=$2
verdicts=$3

work=$(mktemp -d)
app=
peers=()
cleanup() {
    for pid in "${peers[@]}" $app; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/vantorel.log" ] && { echo "--- program output:"; grep -v OpenType "$work/vantorel.log" | tail -20; }
    exit 1
}
wait_for() {
    local tries=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# The client sends the boxes and their look-alikes first, then the flood; the remote host reads
# everything. Both stay connected.
cat >"$work/peers.py" <<'EOF'
import os, socket, sys, time
head = b"\xc0\\xC0\n\x00\xe2\x90\x80\n\xe2\x80\xaeU+202E\n"
if sys.argv[1] == "server":
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    while connection.recv(1 << 20):
        pass
else:
    connection = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    connection.sendall(head)
    connection.sendall(os.urandom(64 << 20))
    print("sent", flush=True)
time.sleep(120)
EOF

cat >"$work/reader.py" <<'EOF'
import sys, time
import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(20000, -1)
desk = pyatspi.Registry.getDesktop(0)

def application():
    for i in range(desk.childCount):
        a = desk.getChildAtIndex(i)
        if a is not None and (a.name or "").lower() == "vantorel":
            return a
    return None

def pane(node, name):
    if node.getRoleName() == "text" and node.name == name:
        return node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        found = child is not None and pane(child, name)
        if found:
            return found
    return None

found = application()
node = found and pane(found, "Input:")
if not node:
    sys.exit("no Input pane on the bus")
text = node.queryText()
if sys.argv[1] == "count":
    print(text.characterCount)
    sys.exit(0)

def run(offset):
    attributes, start, end = Atspi.Text.get_attribute_run(node, offset, False)
    return dict(attributes), start, end

problems = []
# The "\xC0" box, the same four characters as text and a line end; the NUL box (its control
# picture), U+2400 as text (a box of its own where the fonts have no fitting glyph) and a line end;
# the U+202E box, "U+202E" as text and a line end. Text next to text is one run.
pieces = [(4, True, True), (5, False, False), (1, True, False)]
pieces += [(6, True, False)] if sys.argv[2] == "boxed" else [(1, False, False)]
pieces += [(1, False, False), (6, True, False), (7, False, False)]
layout = []
for length, box, invalid in pieces:
    if layout and not box and not layout[-1][2]:
        layout[-1] = (layout[-1][0], layout[-1][1] + length, False, False)
    else:
        start = layout[-1][1] if layout else 0
        layout.append((start, start + length, box, invalid))
for start, end, box, invalid in layout:
    attributes, s, e = run(start)
    if (s, e) != (start, end):
        problems.append(f"run at {start}: {s}..{e}, expected {start}..{end}")
    if ("bg-color" in attributes) != box:
        problems.append(f"run at {start}: {attributes}, expected {'a' if box else 'no'} bg-color")
    if (attributes.get("invalid") == "true") != invalid:
        problems.append(f"run at {start}: {attributes}, invalid expected {invalid}")
clock = time.monotonic()
whole = text.getText(0, -1)
took = time.monotonic() - clock
if not 0 < len(whole) <= 1 << 20:
    problems.append(f"the whole text came as {len(whole)} characters")
if not whole.startswith("\\xC0\\xC0\n"):
    problems.append(f"the text starts {whole[:12]!r}")
if application() is None:
    problems.append("the program left the accessibility bus")
print("\n".join(problems) if problems else f"ok: boxes marked; the whole text answered with {len(whole)} characters of {text.characterCount} in {took * 1000:.0f} ms")
sys.exit(1 if problems else 0)
EOF

cp "$program" "$work/vantorel"
(cd "$work" && exec ./vantorel) >"$work/vantorel.log" 2>&1 &
app=$!
win=$(main_window "$app" 60) || fail "the main window did not appear"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
wait_for 10 "$a11y_python" "$work/reader.py" count || fail "the panes are not on the accessibility bus"

python3 -u "$work/peers.py" server >"$work/server.port" &
peers+=($!)
wait_for 10 test -s "$work/server.port" || fail "the remote host did not start"
remote_port=$(head -1 "$work/server.port")
local_port=$(python3 "$here/../support/testports.py")
xdotool type --delay 30 127.0.0.1
xdotool key Tab
xdotool type --delay 30 "$remote_port"
xdotool key Tab
xdotool type --delay 30 "$local_port"
xdotool key Tab space
# The first connection to the port is the client's: the port is watched, not tried.
listening() { python3 -c 'import sys; sys.exit(not any(l.split()[1].endswith(":%04X" % int(sys.argv[1])) and l.split()[3] == "0A" for f in ("/proc/net/tcp", "/proc/net/tcp6") for l in open(f).readlines()[1:]))' "$local_port"; }
wait_for 10 listening || fail "Start did not make Vantorel listen"
python3 -u "$work/peers.py" client "$local_port" >"$work/client.log" &
peers+=($!)
wait_for 30 grep -q sent "$work/client.log" || fail "the client could not send through the relay"
# More than 100 million characters once the flood is shown.
big() { [ "$("$a11y_python" "$work/reader.py" count)" -gt 100000000 ]; }
wait_for 60 big || fail "the Input pane does not show the flood: $("$a11y_python" "$work/reader.py" count)"
# Asked on this desktop, with the program's fonts.
u2400=$("$verdicts" 2400 | cut -d' ' -f2)
[ "$u2400" = boxed ] || [ "$u2400" = shown ] || fail "paneverdicts said: $u2400"
"$a11y_python" "$work/reader.py" check "$u2400" || fail "over the accessibility bus (U+2400 $u2400)"
kill -0 "$app" 2>/dev/null || fail "the program ended"
echo PASS
