#!/usr/bin/python3
"""How long a screen reader waits for a running Vantorel: every 50 ms it reads, over the
accessibility bus, the name of every label and each text pane's character count and last 80
characters, as a screen reader following the window would. On SIGTERM or SIGINT, or when SECONDS
are over, it prints one line: the rounds, the median, p99 and worst round in ms, and how many
rounds an error cut short (their time counts too).
   a11yprobe.py PID [SECONDS]      (on a desktop with the accessibility bus, A11Y=1)"""
import signal
import statistics
import sys
import time

import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(10000, -1)
pid = int(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
stopped = False


def on_stop(*_):
    global stopped
    stopped = True


signal.signal(signal.SIGINT, on_stop)
signal.signal(signal.SIGTERM, on_stop)


def find_app():
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


app = None
for _ in range(100):
    app = find_app()
    if app is not None or stopped:
        break
    time.sleep(0.1)
if app is None:
    sys.exit(f"process {pid} is not on the accessibility bus")


def visit(node):
    role = node.getRoleName()
    if role == "label":
        _ = node.name
    elif role == "text":
        text = node.queryText()
        count = text.characterCount
        text.getText(max(0, count - 80), count)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            visit(child)


rounds, errors = [], 0
end = time.monotonic() + seconds
while not stopped and time.monotonic() < end:
    began = time.monotonic()
    try:
        visit(app)
    except Exception:
        errors += 1
    rounds.append((time.monotonic() - began) * 1000)
    time.sleep(0.05)
rounds.sort()
if rounds:
    print(f"rounds={len(rounds)} median={statistics.median(rounds):.1f} "
          f"p99={rounds[int(len(rounds) * 0.99)]:.1f} worst={rounds[-1]:.1f} errors={errors}",
          flush=True)
else:
    print("rounds=0 errors=0", flush=True)
