"""What watches the program while a person uses it: a window manager's ping, other programs that
read the clipboard, and a screen reader that asks the panes for ranges, selections and carets."""
import subprocess
import threading
import time

from gi.repository import GLib

from program import Failure


class Pinger:
    """wmping on the program's window, in a process of its own, so a stall of the driver is not
    the program's. Records every answer; a ping still out counts with its age."""

    def __init__(self, wmping, window, every_ms=50):
        self.process = subprocess.Popen([wmping, str(window), str(every_ms)], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lock = threading.Lock()
        self.answers = []  # (sent, round trip), in s on the monotonic clock
        self.out = None  # when the ping not yet answered went out
        self.worst = 0.0
        self.count = 0
        self.late = []  # (sent, round trip) of every answer over a quarter of a second
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            parts = line.split()
            with self.lock:
                if parts[0] == "sent":
                    self.out = float(parts[1]) / 1000
                elif parts[0] == "answered":
                    sent, trip = float(parts[1]) / 1000, float(parts[2]) / 1000
                    self.answers.append((sent, trip))
                    del self.answers[:-400]
                    self.out = None
                    self.count += 1
                    self.worst = max(self.worst, trip)
                    if trip > 0.25:
                        self.late.append((sent, trip))

    def worst_since(self, began):
        """The longest the window took to answer a ping that was out at any time since `began`."""
        now = time.monotonic()
        with self.lock:
            trips = [trip for sent, trip in self.answers if sent + trip >= began]
            if self.out is not None:
                trips.append(now - self.out)
        return max(trips, default=0.0)

    def answered_after(self, moment, seconds):
        """Waits until a ping sent after `moment` came back; its round trip, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for sent, trip in reversed(self.answers):
                    if sent >= moment:
                        return trip
            time.sleep(0.01)
        return None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class ClipboardReader:
    """Another program that reads the clipboard as UTF-8 text (xclip), in the background. Keeps
    what it read when asked to, else only counts it."""

    def __init__(self, keep=False, seconds=60):
        self.began = time.monotonic()
        self.seconds = seconds
        self.process = subprocess.Popen(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.keep = keep
        self.data = bytearray()
        self.size = 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(1 << 20)
            if not chunk:
                break
            self.size += len(chunk)
            if self.keep:
                self.data += chunk
        self.process.wait()

    def done(self):
        return not self.thread.is_alive()

    def result(self):
        """(exit code, bytes read, what it read if kept); Failure if it did not end in time."""
        self.thread.join(max(0.0, self.began + self.seconds - time.monotonic()))
        if self.thread.is_alive():
            self.process.kill()
            self.thread.join(5)
            raise Failure(f"a reader of the clipboard got {self.size} bytes and no end in {self.seconds} s")
        return self.process.returncode, self.size, bytes(self.data)


class ScreenReader:
    """Random questions to a pane, as a screen reader asks them: a range of text, the selections,
    the caret, a character, the count. Each answer is timed."""

    def __init__(self):
        self.worst = 0.0
        self.questions = 0

    def ask(self, rng, pane):
        pane.clear_cache()
        began = time.monotonic()
        try:
            text = pane.queryText()
            count = text.characterCount
            what = rng.choice(["range", "selection", "caret", "character", "end"])
            if what == "range":
                start = rng.randrange(0, count + 1)
                got = text.getText(start, min(count, start + rng.choice([1, 80, 4096, 1 << 20])))
            elif what == "selection":
                got = [text.getSelection(i) for i in range(text.getNSelections())]
            elif what == "caret":
                got = text.caretOffset
            elif what == "character":
                got = text.getCharacterAtOffset(rng.randrange(0, count)) if count else None
            else:
                got = text.getText(max(0, count - 80), count)
        except GLib.Error as error:
            raise Failure(f"a screen reader's question was not answered: {error}") from None
        took = time.monotonic() - began
        self.questions += 1
        self.worst = max(self.worst, took)
        return what, took, got
