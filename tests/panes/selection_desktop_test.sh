#!/bin/bash
# On an X desktop with a window manager: after Start and a few KiB of text relayed each way, a
# pane without the keyboard focus paints none of the highlight colour, while its selection, read
# over the accessibility bus, still reaches the end of its text; the pane with the focus shows
# its selection. Exits 77 (skipped) where the desktop tools are missing.
#   tests/panes/selection_desktop_test.sh PATH-TO-VANTOREL [PICTURE]
# PICTURE, when given, keeps the screenshot taken right after the relay; KEEP=DIR keeps the
# pictures and the program's output of a failed run.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/main-window.sh"
a11y_python=/usr/bin/python3

if [ "${1:-}" != --inside ]; then
    program=$(realpath "${1:?usage: $0 PATH-TO-VANTOREL [PICTURE]}")
    picture=${2:-}
    [ -z "$picture" ] || picture=$(realpath -m "$picture")
    for tool in Xvfb xauth dbus-run-session dbus-send openbox xdotool xwininfo xprop import python3; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
    if ! "$a11y_python" -c 'import pyatspi' >/dev/null 2>&1; then
        echo "SKIP: python3-pyatspi is not installed"
        exit 77
    fi
    [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core is not installed"; exit 77; }
    WM=1 exec "$here/../support/desktop-session.sh" "$0" --inside "$program" "$picture"
fi
program=$2
picture=$3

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
    [ -n "${KEEP:-}" ] && cp -r "$work" "$KEEP"
    echo "FAIL: $*"
    echo "--- labels and fields:"
    timeout 10 "$a11y_python" "$work/panes.py" labels
    echo "--- panes:"
    timeout 10 "$a11y_python" "$work/panes.py"
    [ -f "$work/vantorel.log" ] && { echo "--- program output:"; cat "$work/vantorel.log"; }
    exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
    local tries=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.1
    done
}

# The remote host: reads what the client sends and answers with text of its own, then holds the
# connection open, so the relay still runs when the pictures are taken. The client sends its
# text and stays connected too.
cat >"$work/peers.py" <<'EOF'
import socket, sys, time

def text(who, size):
    out, n = b"", 0
    while len(out) < size:
        out += b"line %04d from the %s, as plain as text gets\n" % (n, who.encode())
        n += 1
    return out[:size - 1] + b"\n"

role = sys.argv[1]
if role == "server":
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    got = b""
    while len(got) < int(sys.argv[2]):
        chunk = connection.recv(65536)
        if not chunk:
            break
        got += chunk
    connection.sendall(text("remote host", int(sys.argv[3])))
else:
    connection = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    connection.sendall(text("client", int(sys.argv[3])))
time.sleep(120)
EOF

# What assistive technology reads of the two panes: for each, whether it has the focus, its
# character count, its selection and where it is on screen.
cat >"$work/panes.py" <<'EOF'
import json, sys
import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(2000, -1)
desk = pyatspi.Registry.getDesktop(0)
apps = [desk.getChildAtIndex(i) for i in range(desk.childCount)]
app = next(a for a in apps if a is not None and (a.name or "").lower() == "vantorel")
panes = {}

def walk(node):
    if node.getRoleName() == "text" and node.name in ("Input:", "Output:"):
        text = node.queryText()
        selections = [text.getSelection(i) for i in range(text.getNSelections())]
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        panes[node.name] = {
            "focused": node.getState().contains(pyatspi.STATE_FOCUSED),
            "count": text.characterCount,
            "selections": [list(s) for s in selections],
            "box": [box.x, box.y, box.width, box.height],
        }
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child)

labels = []

def walk_labels(node):
    role = node.getRoleName()
    if role == "label":
        labels.append(node.name or "")
    elif role == "text" and node.name not in ("Input:", "Output:"):
        text = node.queryText()
        labels.append(f"{node.name}={text.getText(0, text.characterCount)}")
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk_labels(child)

# With "labels": the labels' texts and the fields' NAME=TEXT, one a line.
if sys.argv[1:] == ["labels"]:
    walk_labels(app)
    print("\n".join(labels))
else:
    walk(app)
    print(json.dumps(panes))
EOF

# Reads a screenshot (PPM) and answers questions about the panes' areas in it:
#   ink PPM JSON                      every pane shows text
#   gained PPM JSON PPM2 JSON2 NAME   the colour the pane's viewport gained most of from the
#                                     first picture to the second, and how many pixels
#   count PPM JSON NAME R,G,B         how many of its pixels have that colour
#   png PPM OUT                       writes the picture as PNG
cat >"$work/picture.py" <<'EOF'
import collections, json, struct, sys, zlib

def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[at + 1:]

def viewport(box):
    # Inside the frame, left of the vertical scroll bar.
    x, y, w, h = box
    return x + 4, y + 4, x + w - 24, y + h - 4

def colours(picture, box):
    width, height, pixels = picture
    x0, y0, x1, y1 = viewport(box)
    seen = collections.Counter()
    for y in range(max(0, y0), min(height, y1)):
        row = pixels[3 * (y * width + max(0, x0)):3 * (y * width + min(width, x1))]
        seen.update(row[i:i + 3] for i in range(0, len(row), 3))
    return seen

command, picture = sys.argv[1], read_ppm(sys.argv[2])
if command == "png":
    width, height, pixels = picture
    raw = b"".join(b"\0" + pixels[3 * width * y:3 * width * (y + 1)] for y in range(height))
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body)))
    with open(sys.argv[3], "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    sys.exit(0)
panes = json.loads(sys.argv[3])
if command == "ink":
    # Letters drawn on the pane's background, whatever colour that is.
    for pane in panes.values():
        seen = colours(picture, pane["box"])
        if sum(seen.values()) - seen.most_common(1)[0][1] < 500:
            sys.exit(1)
    sys.exit(0)
if command == "gained":
    before = colours(picture, panes[sys.argv[6]]["box"])
    after = colours(read_ppm(sys.argv[4]), json.loads(sys.argv[5])[sys.argv[6]]["box"])
    after.subtract(before)
    colour, n = after.most_common(1)[0]
    print(",".join(str(v) for v in colour), n)
elif command == "count":
    seen = colours(picture, panes[sys.argv[4]]["box"])
    print(seen[bytes(int(v) for v in sys.argv[5].split(","))])
EOF

panes_now() { "$a11y_python" "$work/panes.py"; }
pane_field() { # JSON NAME FIELD
    python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1])[sys.argv[2]][sys.argv[3]]))' "$@"
}
focused_pane() {
    python3 -c 'import json, sys; print(" ".join(n for n, p in json.loads(sys.argv[1]).items() if p["focused"]))' "$1"
}
# The selection runs from where it starts to the end of a text of the expected length.
selection_reaches_end() { # JSON NAME LENGTH
    python3 - "$@" <<'EOF'
import json, sys
pane = json.loads(sys.argv[1])[sys.argv[2]]
length = int(sys.argv[3])
ok = pane["count"] == length and len(pane["selections"]) == 1 and pane["selections"][0][1] == length
if not ok:
    print(f"{sys.argv[2]} {pane} (expected {length} characters, selected to the end)")
sys.exit(0 if ok else 1)
EOF
}
counts_reached() { # INPUT-LENGTH OUTPUT-LENGTH
    local json
    json=$(panes_now) || return 1
    [ "$(pane_field "$json" Input: count)" = "$1" ] && [ "$(pane_field "$json" Output: count)" = "$2" ]
}
shot() { import -window root -depth 8 "$work/$1.ppm"; }
picture() { python3 "$work/picture.py" "$@"; }
focus_is() { [ "$(focused_pane "$(panes_now)")" = "$1" ]; }
label_shown() { "$a11y_python" "$work/panes.py" labels | grep -qxF "$1"; }
# Presses Tab until the pane has the focus.
tab_to() { # NAME
    for _ in 1 2 3 4 5; do
        focus_is "$1" && break
        xdotool key Tab
        wait_for 2 focus_is "$1" && break
    done
    focus_is "$1" || fail "Tab did not put the focus into the $1 pane"
}

# A program folder of its own, so no settings file of another run is read.
cp "$program" "$work/vantorel"
(cd "$work" && exec ./vantorel) >"$work/vantorel.log" 2>&1 &
app=$!
win=$(main_window "$app" 60) || fail "the main window did not appear"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
wait_for 10 panes_now || fail "the panes are not on the accessibility bus"

up=4096
down=3072
python3 -u "$work/peers.py" server "$up" "$down" >"$work/server.port" &
peers+=($!)
wait_for 10 test -s "$work/server.port" || fail "the remote host did not start"
remote_port=$(head -1 "$work/server.port")
local_port=$(python3 "$here/../support/testports.py")

# As a person would: the three fields, Tab from one to the next, then Start.
xdotool type --delay 30 127.0.0.1
xdotool key Tab
xdotool type --delay 30 "$remote_port"
xdotool key Tab
xdotool type --delay 30 "$local_port"
xdotool key Tab
typed() {
    label_shown "Remote Host:=127.0.0.1" && label_shown "Remote Port:=$remote_port" &&
        label_shown "Local Port:=$local_port"
}
wait_for 10 typed || fail "the typed fields did not reach the window"
xdotool key space
wait_for 10 label_shown "Listening..." || fail "Start did not make Vantorel listen"

python3 -u "$work/peers.py" client "$local_port" "$up" &
peers+=($!)
wait_for 20 counts_reached "$up" "$down" || fail "the panes do not hold what was relayed: $(panes_now)"

# Right after the relay, as it stands, once both panes have drawn their text.
drawn() { shot after-start && picture ink "$work/after-start.ppm" "$(panes_now)"; }
wait_for 10 drawn || fail "the panes show no text"
after_start=$(panes_now)
[ -z "$picture" ] || picture png "$work/after-start.ppm" "$picture"

# The focus in the Output pane, then in the Input pane. Each time the pane that gains the focus
# shows its selection; the picture that first shows it also shows the other pane repainted.
tab_to Output:
# The colour it gained most of since it had no focus is the highlight: thousands of pixels of it.
output_shows() {
    output_focused=$(panes_now) && shot output &&
        read -r highlight gained < <(picture gained "$work/after-start.ppm" "$after_start" \
            "$work/output.ppm" "$output_focused" Output:) &&
        [ "$gained" -gt 1000 ]
}
highlight=
gained=0
wait_for 10 output_shows ||
    fail "the Output pane looks the same with the focus as without it: its selection shows always or never"
echo "highlight colour $highlight: $gained pixels of it in the Output pane with the focus"

xdotool key shift+Tab
wait_for 5 focus_is Input: || fail "Shift+Tab did not put the focus into the Input pane"
input_shows() { shot input && [ "$(picture count "$work/input.ppm" "$(panes_now)" Input: "$highlight")" -gt 1000 ]; }
wait_for 10 input_shows || fail "the Input pane with the focus does not show its selection"
input_focused=$(panes_now)

check() { # PICTURE JSON NAME LENGTH
    local n
    n=$(picture count "$work/$1.ppm" "$2" "$3" "$highlight")
    [ "$n" = 0 ] || fail "$1: the $3 pane without the focus paints $n pixels of highlight"
    selection_reaches_end "$2" "$3" "$4" || fail "$1: the selection of the $3 pane does not reach its end"
    echo "ok: $1: the $3 pane, without the focus, paints no highlight and is selected to its end"
}
checked=0
for name in Input: Output:; do
    case " $(focused_pane "$after_start") " in *" $name "*) continue ;; esac
    [ $name = Input: ] && length=$up || length=$down
    check after-start "$after_start" $name "$length"
    checked=$((checked + 1))
done
[ $checked -gt 0 ] || fail "right after the relay both panes had the focus"
check output "$output_focused" Input: "$up"
check input "$input_focused" Output: "$down"
kill -0 "$app" 2>/dev/null || fail "the program ended"
echo PASS
