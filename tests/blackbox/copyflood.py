"""A copy of everything in the middle of a flood, then an edit and Clear All, as a person does it:
a remote host sends 1 GiB of random bytes at 100 MiB/s to the client through the program; two
seconds in, in the Output pane, Ctrl+A and Ctrl+C; another program reads the clipboard as UTF-8
text; then "typed" is typed into the pane and Edit, Clear All is chosen, which makes the copy's
text again first (the clipboard gave it back after the read). Each try must leave the
program alive, the clipboard's text exactly the text of the selected range (what a real pane
shows of the bytes, made by panetext), Clear All done, and every byte at the client the byte the
remote host sent. A fresh program for every try.
  copyflood.py PROGRAM WORK PANETEXT TRIES WMPING
The longest the window took to answer a window manager's ping (WMPING) is given for each try.
VANTOREL_COPYFLOOD_SEED picks the bytes (printed either way); VANTOREL_COPYFLOOD_ORDER puts the
typing and Clear All after the clipboard's read (after-read, the default), during it
(during-read) or before it (before-read). VANTOREL_COPYFLOOD_PROBE=PATH runs a screen reader's
probe (a11y-probe.py of the desktop tools) on the program throughout each try."""
import mmap
import os
import random
import socket
import subprocess
import sys
import threading
import time
import traceback

import peers
from program import Failure, Program, trace, wait_until, xdotool
from person import Person
from watch import Pinger

Flood = 1 << 30
Rate = 100 << 20  # bytes a second
CopyAt = 2.0
Shown = 400 << 20  # more than the pane can hold at the copy; its expected text is made once
Piece = 1 << 20
# When "typed" and Clear All come: once the clipboard has been read (as a person who pastes it
# elsewhere first), while it is read, or before it is read.
Order = os.environ.get("VANTOREL_COPYFLOOD_ORDER", "after-read")


class PacedRemote:
    """Sends the flood to the one connection it accepts, at Rate, then closes."""

    def __init__(self, data):
        self.data = data
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.began = None
        self.sent = 0
        self.how = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(60)
        try:
            sock, _ = self.listener.accept()
        except OSError as error:
            self.how = repr(error)
            return
        self.listener.close()
        view = memoryview(self.data)
        self.began = time.monotonic()
        sock.settimeout(60)
        try:
            while self.sent < len(self.data):
                ahead = self.began + self.sent / Rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
                self.sent += sock.send(view[self.sent:self.sent + Piece])
            # The client closes once it has it all; a remote host that closed first would be a
            # lost one to the relay.
            while sock.recv(Piece):
                pass
            self.how = "sent"
        except OSError as error:
            self.how = repr(error)
        sock.close()


class Client:
    """Reads everything and compares it as it comes."""

    def __init__(self, port, data):
        self.data = data
        self.sock = peers.connect(port)
        self.got = 0
        self.wrong = None
        self.how = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        view = memoryview(self.data)
        buffer = bytearray(Piece)
        self.sock.settimeout(60)
        try:
            while True:
                n = self.sock.recv_into(buffer)
                if not n:
                    self.how = "eof"
                    break
                if self.wrong is None and buffer[:n] != view[self.got:self.got + n]:
                    self.wrong = self.got
                self.got += n
                if self.got >= len(self.data):
                    self.how = "all"
                    break
        except OSError as error:
            self.how = repr(error)
        self.sock.close()


class ClipboardCheck:
    """xclip reads the clipboard; each piece is compared with the expected text as it comes."""

    def __init__(self, expected):
        self.expected = expected
        self.process = subprocess.Popen(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.size, self.wrong, self.checked = 0, None, False
        self.began = time.monotonic()
        self.took = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def wait(self, program):
        """Until xclip is done; then its text must be the pane's."""
        if self.checked:
            return
        self.checked = True
        self.thread.join(90)
        program.check_alive("while the clipboard was read")
        if self.thread.is_alive():
            raise Failure(f"the clipboard gave {self.size} bytes and no end in 90 s")
        if self.process.returncode != 0 or self.size == 0:
            raise Failure(f"xclip ended with {self.process.returncode} after {self.size} bytes: "
                          f"{self.process.stderr.read()!r}")
        if self.size > len(self.expected):
            raise Failure(f"the clipboard holds {self.size} bytes, more than the text of "
                          f"{Shown} bytes, the most the pane could have shown")
        if self.wrong is not None:
            raise Failure(f"the clipboard's text differs from what the pane showed at byte {self.wrong}")

    def _read(self):
        while True:
            piece = self.process.stdout.read1(Piece)
            if not piece:
                break
            if self.wrong is None and self.expected[self.size:self.size + len(piece)] != piece:
                self.wrong = self.size
            self.size += len(piece)
        self.process.wait()
        self.took = time.monotonic() - self.began


def expected_text(work, data, panetext):
    stream, text = os.path.join(work, "shown.bin"), os.path.join(work, "shown.txt")
    with open(stream, "wb") as f:
        f.write(data[:Shown])
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run([panetext, stream, text], check=True, env=env, capture_output=True, timeout=600)
    os.remove(stream)
    f = open(text, "rb")
    return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def one_try(n, binary, work, data, expected, wmping):
    remote = PacedRemote(data)
    program = Program(binary, os.path.join(work, f"try{n}"), remote.port, peers.free_port())
    pinger = probe = None
    try:
        program.launch()
        pinger = Pinger(wmping, program.window, 25)
        if os.environ.get("VANTOREL_COPYFLOOD_PROBE"):
            probe = subprocess.Popen(["/usr/bin/python3", os.environ["VANTOREL_COPYFLOOD_PROBE"], "vantorel", "120"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        person = Person(program, None, None, None)
        person.pinger = pinger
        began = time.monotonic()
        program.press_start()
        client = Client(program.local_port, data)
        wait_until(lambda: remote.began is not None, 15, "the flood did not begin")
        time.sleep(max(0.0, remote.began + CopyAt - time.monotonic()))
        output = program.panes[1]
        box = output.queryComponent().getExtents(0)
        xdotool("windowactivate", "--sync", program.window)
        xdotool("mousemove", box.x + box.width // 2, box.y + box.height // 2, "click", "1")
        xdotool("key", "ctrl+a", "ctrl+c")
        steps = [(time.monotonic(), "Ctrl+A, Ctrl+C")]
        at = remote.sent
        clip = ClipboardCheck(expected)
        if Order == "after-read":
            clip.wait(program)
        elif Order == "during-read":
            wait_until(lambda: clip.size > 0 or not clip.thread.is_alive(), 30, "the clipboard gave nothing")
        steps.append((time.monotonic(), "the clipboard read" if Order == "after-read" else "the read begun"))
        xdotool("type", "typed")
        steps.append((time.monotonic(), "typed"))
        before = program.pane_chars()[1]
        chosen = time.monotonic()
        steps.append((chosen, "Clear All"))
        # User input waits while the copy's text is made: so may the menu.
        person.menu("alt+e", "Down", "Down", "Return", seconds=60)
        trace(f"try {n}: copied at {at} bytes sent; Clear All chosen with {before} characters shown")

        def cleared():
            program.check_alive("after Clear All")
            return program.pane_chars()[1] < before

        wait_until(cleared, 30, f"Edit, Clear All did not clear the Output pane of {before} characters")
        clear_took = time.monotonic() - chosen
        steps.append((time.monotonic(), "Clear All seen"))
        clip.wait(program)
        steps.append((time.monotonic(), "the clipboard read"))
        client.thread.join(60)
        remote.thread.join(30)
        program.check_alive("at the end of the flood")
        if client.wrong is not None or client.got != len(data):
            raise Failure(f"the client got {client.got} bytes of {len(data)} ({client.how}), "
                          f"{'exact' if client.wrong is None else f'wrong from {client.wrong}'}")
        program.wait_end(30, "the program did not return to idle after the flood", box_allowed=False)
        def after(moment):
            done = [what for when, what in steps if when <= moment]
            return done[-1] if done else "the start"

        late = ", ".join(f"{trip * 1000:.0f} ms after {after(sent)} (+{sent - began:.1f} s)"
                         for sent, trip in pinger.late if sent >= began)
        ping = f"; worst ping {pinger.worst_since(began) * 1000:.0f} ms" + (f" (late: {late})" if late else "")
        return (f"try {n}: alive; copied at {at >> 20} MiB sent, the clipboard's {clip.size} bytes "
                f"exact, read in {clip.took:.1f} s; Clear All done in "
                f"{clear_took:.1f} s; "
                f"the client's {client.got} bytes exact{ping}")
    finally:
        if probe:
            probe.terminate()
            probe.wait(10)
        if pinger:
            pinger.stop()
        program.quit()


def main():
    binary, work, panetext, tries = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    wmping = sys.argv[5]
    seed = int(os.environ.get("VANTOREL_COPYFLOOD_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"copyflood: seed {seed}, {tries} tries, typing and Clear All {Order}", flush=True)
    rng = random.Random(seed)
    data = b"".join(rng.randbytes(64 << 20) for _ in range(Flood >> 26))
    expected = expected_text(work, data, panetext)
    failed = 0
    for n in range(1, tries + 1):
        try:
            print(one_try(n, binary, work, data, expected, wmping), flush=True)
        except Exception as failure:
            failed += 1
            if not isinstance(failure, Failure):
                traceback.print_exc(file=sys.stdout)
            print(f"try {n}: FAIL: {failure}", flush=True)
    print(f"copyflood: {tries - failed} of {tries} tries passed (seed {seed})", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
