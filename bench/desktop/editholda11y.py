#!/usr/bin/python3
"""editholda11y.py PID: after Clear All, as a screen reader sees it: prints "yes" when the Input
pane is empty and the Output pane does not start with "typed" (the flood goes on filling it)."""
import sys
import time

import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(60000, -1)


def panes(node, found):
    if node.getRoleName() == "text" and node.name in ("Input:", "Output:"):
        found[node.name] = node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            panes(child, found)
    return found


pid = int(sys.argv[1])
found = {}
deadline = time.monotonic() + 20
while len(found) < 2 and time.monotonic() < deadline:
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            found = panes(app, {})
    if len(found) < 2:
        time.sleep(0.1)
if len(found) < 2:
    sys.exit("the panes are not on the accessibility bus")
given = found["Input:"].queryText()
shown = found["Output:"].queryText()
start = shown.getText(0, 5) if shown.characterCount else ""
if given.characterCount == 0 and start != "typed":
    print("yes")
else:
    print(f"NO (Input holds {given.characterCount}, Output starts {start!r})")
