#!/usr/bin/python3
"""What a screen reader sees of one running Vantorel, for the hostile-stream benchmark.
   hostilea11y.py geometry PID                 each pane's place on the screen: NAME X Y W H
   hostilea11y.py count PID PANE WANT SECONDS  waits until the pane holds WANT characters
   hostilea11y.py whole PID PANE               asks for the whole text at once (GetText 0, -1),
                                               then asks again whether the program still answers
   hostilea11y.py readback PID PANE            the pane's text, escaped, with each character's code
   hostilea11y.py lead PID PANE SECONDS        prints "ready", then the time (CLOCK_MONOTONIC) at
                                               which the text first ends with the \\xF0 box
Every answer is one line of key=value (readback: more lines after it)."""
import sys
import time

import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(120000, -1)


def find_app(pid):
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


def find_panes(pid, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            app = find_app(pid)
            if app is not None:
                found = panes(app, {})
                if len(found) == 2:
                    return found
        except Exception:
            pass
        time.sleep(0.1)
    print('ok=0 error="the panes are not on the accessibility bus"', flush=True)
    sys.exit(1)


def geometry(pid):
    for name, pane in sorted(find_panes(pid).items()):
        ext = pane.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(f"{name} {ext.x} {ext.y} {ext.width} {ext.height}")


def count(pid, name, want, seconds):
    text = find_panes(pid)[name].queryText()
    start, got = time.monotonic(), -1
    while time.monotonic() - start < seconds:
        got = text.characterCount
        if got >= want:
            break
        time.sleep(0.05)
    print(f"ok={int(got == want)} count={got} want={want} after_ms={(time.monotonic() - start) * 1000:.0f}")


def whole(pid, name):
    text = find_panes(pid)[name].queryText()
    chars = text.characterCount
    start = time.monotonic()
    try:
        got = text.getText(0, -1)
        first = f"first=answered first_chars={len(got)}"
        del got
    except Exception as e:
        first = "first=failed first_error=" + type(e).__name__
    first_ms = (time.monotonic() - start) * 1000
    # A second question, as a screen reader's next one: is the program still on the bus?
    time.sleep(0.5)
    start = time.monotonic()
    try:
        app = find_app(pid)
        again = find_panes(pid, 5)[name].queryText() if app is not None else None
        second = "second=answered" if again is not None and again.characterCount >= 0 else "second=gone"
        if again is not None:
            again.getText(max(0, again.characterCount - 80), again.characterCount)
    except SystemExit:
        second = "second=gone"
    except Exception as e:
        second = "second=failed_" + type(e).__name__
    on_bus = int(find_app(pid) is not None)
    print(f"ok=1 chars={chars} {first} first_ms={first_ms:.0f} {second} "
          f"second_ms={(time.monotonic() - start) * 1000:.0f} on_bus={on_bus}")


def readback(pid, name):
    got = find_panes(pid)[name].queryText().getText(0, -1)
    print(f"ok=1 chars={len(got)}")
    for line in got.split("\n"):
        shown = "".join(c if 0x21 <= ord(c) < 0x7F else f"<U+{ord(c):04X}>" for c in line)
        print("  " + shown)


def lead(pid, name, seconds):
    text = find_panes(pid)[name].queryText()
    print("ready", flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        n = text.characterCount
        if n >= 4 and text.getText(n - 4, n) == "\\xF0":
            print(f"ok=1 seen={time.monotonic():.6f}", flush=True)
            return
        time.sleep(0.002)
    print(f"ok=0 seen=never within_s={seconds}", flush=True)


def main():
    what, pid = sys.argv[1], int(sys.argv[2])
    if what == "geometry":
        geometry(pid)
    elif what == "count":
        count(pid, sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
    elif what == "whole":
        whole(pid, sys.argv[3])
    elif what == "readback":
        readback(pid, sys.argv[3])
    elif what == "lead":
        lead(pid, sys.argv[3], float(sys.argv[4]))
    else:
        sys.exit(__doc__)


main()
