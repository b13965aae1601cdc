#!/usr/bin/python3
"""Reads the panes of one running Vantorel over the accessibility bus, as a screen reader would,
and compares them with what the peers sent.
   panecheck.py PID SECONDS [PANE CHARS HELD TAILFILE FULLFILE|-]...
PANE is "Input:" or "Output:"; CHARS the characters the pane shows of what arrived, HELD the
same while a last unfinished character is still held back. Waits up to SECONDS for the count to
be reached (the panes may still be catching up after the flood), then reads the end of the text
and, with FULLFILE, the whole text in pieces. Prints one line of key=value per pane, with the
pane's place on the screen (for a click before Copy)."""
import sys, time
import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(20000, -1)
pid, seconds = int(sys.argv[1]), float(sys.argv[2])
wanted = [sys.argv[i:i + 5] for i in range(3, len(sys.argv) - 4, 5)]


def find_app():
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def panes(node, found):
    if node.getRoleName() == "text" and node.name in ("Input:", "Output:"):
        found[node.name] = node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            panes(child, found)
    return found


deadline = time.monotonic() + seconds
found = {}
while time.monotonic() < deadline:
    try:
        app = find_app()
        if app is not None:
            found = panes(app, {})
            if len(found) == 2:
                break
    except Exception:
        pass
    time.sleep(0.1)
if len(found) < 2:
    print("ok=0 error=\"the panes are not on the accessibility bus\"")
    sys.exit(1)

for name, chars, held, tailfile, fullfile in wanted:
    chars, held = int(chars), int(held)
    pane = found[name]
    text = pane.queryText()
    start = time.monotonic()
    count = -1
    while True:
        count = text.characterCount
        if count in (chars, held) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    caught_up = (time.monotonic() - start) * 1000
    shown_end = text.getText(max(0, count - 200), count)
    with open(tailfile, "rb") as f:
        tail = f.read().decode("utf-8", errors="ignore")
    if count == held and held != chars:
        # The last unit is not shown yet: compare up to it.
        tail_ok = shown_end != "" and tail.find(shown_end) >= 0
    else:
        tail_ok = tail.endswith(shown_end)
    full = "-"
    if fullfile != "-":
        with open(fullfile, "rb") as f:
            want = f.read().decode("utf-8")
        got, at, piece = [], 0, 1 << 20
        while at < count:
            got.append(text.getText(at, min(count, at + piece)))
            at += piece
        got = "".join(got)
        if got == want:
            full = "exact"
        else:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            full = f"differs_at_{at}_of_{len(want)}"
    # Screen coordinates: Qt's window coordinates give a wrong width and height.
    ext = pane.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    state = "exact" if count == chars else ("held_last" if count == held else "differs")
    print(f"ok=1 pane={name} count={count} want={chars} count_state={state} tail_ok={int(tail_ok)} "
          f"full={full} caught_up_ms={caught_up:.0f} x={ext.x} y={ext.y} w={ext.width} h={ext.height}")
