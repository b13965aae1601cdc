#!/bin/bash
# The program itself, on a real X display, while a remote host sends a client streams of scripts
# it never drew before (bench_fonts' streams): how late its window answers a window manager.
#   bench/panes/fonts_desktop.sh build/src/vantorel build/bench/panes/bench_fonts [scripts|blocks]
# A11Y=0 leaves assistive technology out, as session.sh does. Prints xping's figures over 20 s
# (30 s for blocks; PING_SECONDS=N), from the client's connection on; SHOT=FILE also keeps a
# picture of the screen as the stream ends.
set -u
program=$(realpath "$1") fonts=$(realpath "$2") stream=${3:-scripts}
desktop=${VANTOREL_DESKTOP_TOOLS:-/work/shared/desktop}
for tool in Xvfb xdotool xprop python3 gcc ss; do
    command -v "$tool" >/dev/null 2>&1 || { echo "fonts_desktop: skipped, $tool is missing"; exit 77; }
done
work=$(mktemp -d /tmp/fonts-desktop-XXXXXX)
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/xping" "$desktop/xping.c" -lxcb || exit 77
"$fonts" "$stream" --bytes > "$work/stream"
cp "$program" "$work/vantorel"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
remote=$(free_port) local=$(free_port)
repeats=1 every=0 seconds=${PING_SECONDS:-20}
[ "$stream" = blocks ] && repeats=100 every=0.1 seconds=${PING_SECONDS:-30}

cat > "$work/remote.py" <<PY
import socket, sys, time
data = open("$work/stream", "rb").read()
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", $remote)); server.listen(1)
conn, _ = server.accept()
open("$work/connected", "w").close()
time.sleep(1)
for _ in range($repeats):
    conn.sendall(data)
    time.sleep($every)
time.sleep(1.5)
open("$work/sent", "w").close()
time.sleep(0.5)
conn.close()
PY
cat > "$work/client.py" <<PY
import socket, time
for _ in range(200):
    try:
        s = socket.create_connection(("127.0.0.1", $local)); break
    except OSError:
        time.sleep(0.05)
while s.recv(65536):
    pass
PY

export work remote local stream seconds SHOT=${SHOT:-}
WM=1 "$desktop/session.sh" bash -c '
    python3 "$work/remote.py" & peer=$!
    "$work/vantorel" >/dev/null 2>&1 & app=$!
    win=$(xdotool search --sync --name "^Vantorel$" | head -1)
    for w in $(xdotool search --name "^Vantorel$"); do
        xprop -id "$w" WM_PROTOCOLS 2>/dev/null | grep -q _NET_WM_PING && win=$w
    done
    xdotool windowactivate --sync "$win"
    xdotool type 127.0.0.1; xdotool key Tab; xdotool type "$remote"; xdotool key Tab
    xdotool type "$local"; xdotool key Tab space
    python3 "$work/client.py" & client=$!
    for _ in $(seq 1 200); do [ -e "$work/connected" ] && break; sleep 0.05; done
    # For a fixed time, not stopped as the stream ends: a window that is still frozen then
    # would leave its last ping unanswered, and uncounted.
    "$work/xping" "$win" 10 "$seconds" > "$work/xping.out" & ping=$!
    wait "$peer"
    [ -n "$SHOT" ] && import -window root "$SHOT"
    wait "$ping"
    kill "$client" "$app" 2>/dev/null
    echo "fonts_desktop $stream: $(tail -1 "$work/xping.out")"
' 2>/dev/null | grep '^fonts_desktop'
