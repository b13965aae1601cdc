"""The built program in a folder of its own on the desktop this test runs in, driven as a person
would (mouse on its buttons, keys in its menus and boxes) and read as a screen reader reads it."""
import fcntl
import os
import shutil
import signal
import subprocess
import time

import pyatspi
from gi.repository import Atspi, GLib

Atspi.set_timeout(5000, -1)


class Failure(Exception):
    pass


class Died(Failure):
    """The program's process ended."""


_began = time.monotonic()


def trace(text):
    """Steps with their time, for a run that fails to show where its time went."""
    if os.environ.get("BLACKBOX_TRACE"):
        print(f"  {time.monotonic() - _began:7.2f} [{os.getpid()}] {text}", flush=True)


def wait_until(check, seconds, what):
    """Polls check() until it gives something true; Failure naming `what` once the deadline passes."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            got = check()
        except (GLib.Error, NotImplementedError):  # a program that ends takes its tree with it
            got = None
        if got:
            return got
        if time.monotonic() > deadline:
            raise Failure(f"{what} (waited {seconds} s)")
        time.sleep(0.03)


class InputLock:
    """Several drivers may share one desktop: pointer and keyboard go to one of them at a time."""

    def __init__(self):
        self.path = os.path.join(os.environ.get("HOME", "/tmp"), "blackbox-input.lock")

    def __enter__(self):
        self.file = open(self.path, "w")
        fcntl.flock(self.file, fcntl.LOCK_EX)

    def __exit__(self, *_):
        fcntl.flock(self.file, fcntl.LOCK_UN)
        self.file.close()


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30).stdout


def signal_name(code):
    return signal.Signals(-code).name if code < 0 else f"exit code {code}"


class Program:
    def __init__(self, binary, folder, remote_port, local_port):
        self.folder = folder
        self.remote_port, self.local_port = remote_port, local_port
        os.makedirs(folder, exist_ok=True)
        shutil.copy(binary, os.path.join(folder, "vantorel"))
        with open(os.path.join(folder, "settings.ini"), "wb") as f:
            f.write(b"[Settings]\r\nREMOTEHOST=127.0.0.1\r\nREMOTEPORT=%d\r\nLISTENPORT=%d\r\n"
                    % (remote_port, local_port))
        self.log = os.path.join(folder, "vantorel.log")
        self.process = None

    # ---- The process ----

    def launch(self, cgroup=None):
        """cgroup: a cgroup folder the program starts in, so that it sees the limit from the
        start, as under a desktop session's or a container's limit."""
        def enter():
            with open(os.path.join(cgroup, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(["./vantorel"], cwd=self.folder, stdout=log,
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=enter if cgroup else None)
        self.pid = self.process.pid
        self.app = wait_until(self._find_app, 60, "the program did not appear on the accessibility bus")
        self.window = wait_until(self._find_window, 30, "the program's main window was not shown")
        self._find_controls()
        self.wait_idle(10, "the program did not start idle")

    def alive(self):
        return self.process.poll() is None

    def how_it_ended(self):
        code = self.process.poll()
        return "running" if code is None else f"ended by {signal_name(code)}"

    def output(self):
        """The end of what the program wrote, without the font fallback's notes."""
        with open(self.log, errors="replace") as log:
            lines = [l for l in log if "OpenType support missing" not in l]
        return "".join(lines[-40:])

    def quit(self):
        if self.process and self.alive():
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def own_fds(self):
        """Descriptors less one wakeup descriptor for each thread of Qt's pool: such a thread (host
        lookups run there) stays up to 30 s after its last job."""
        pooled = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/comm") as f:
                    pooled += f.read().strip() == "Thread (pooled)"
            except OSError:
                pass
        return self.fds() - pooled

    def fd_targets(self):
        out = []
        for fd in sorted(os.listdir(f"/proc/{self.pid}/fd"), key=int):
            try:
                out.append(f"{fd}:{os.readlink(f'/proc/{self.pid}/fd/{fd}')}")
            except OSError:
                pass
        return out

    def sanitized(self):
        """AddressSanitizer keeps freed memory in quarantine, so its VmRSS says nothing of leaks."""
        with open(f"/proc/{self.pid}/maps") as f:
            return any("libasan" in line for line in f)

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    # ---- What a screen reader sees ----

    def _find_app(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            app = desk.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                pass
        if not self.alive():
            raise Failure(f"the program {self.how_it_ended()} at start-up")
        return None

    def _find_window(self):
        for w in xdotool("search", "--all", "--onlyvisible", "--pid", self.pid, "--name", "^Vantorel$").split():
            return w
        return None

    def _find_controls(self):
        nodes = []

        def walk(node):
            nodes.append(node)
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    walk(child)

        walk(self.app)
        named = lambda role, name: next(n for n in nodes if n.getRoleName() == role and n.name == name)
        self.start = named("push button", "Start")
        self.stop = named("push button", "Stop")
        self.panes = [named("text", "Input:"), named("text", "Output:")]
        connections = named("panel", "Connections:")
        # The two status labels; the other two are their captions.
        self.status = [c for c in (connections.getChildAtIndex(i) for i in range(connections.childCount))
                       if c is not None and c.getRoleName() == "label" and c.name not in ("Remote:", "Local:")]

    @staticmethod
    def _enabled(node):
        node.clear_cache()
        return node.getState().contains(pyatspi.STATE_SENSITIVE)

    def labels(self):
        out = []
        for node in self.status:
            node.clear_cache()
            out.append(node.name)
        return out

    def box(self):
        """The text and title of a message box the program shows, or None."""
        self.app.clear_cache()
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is None or child.getRoleName() != "alert":
                continue
            texts = []
            for j in range(child.childCount):
                part = child.getChildAtIndex(j)
                if part is not None and part.getRoleName() == "label" and part.name:
                    texts.append(part.name)
            return child.name, " ".join(texts)
        return None

    def pane_chars(self):
        out = []
        for pane in self.panes:
            pane.clear_cache()
            out.append(pane.queryText().characterCount)
        return out

    def idle(self):
        return (self._enabled(self.start) and not self._enabled(self.stop)
                and self.labels() == ["Not Connected", "Not Connected"])

    def check_alive(self, when):
        if not self.alive():
            raise Died(f"{when}: the program {self.how_it_ended()}")

    def looks(self):
        if not self.alive():
            return f"the program {self.how_it_ended()}"
        return (f"it shows {self.labels()}, Start {'enabled' if self._enabled(self.start) else 'disabled'}, "
                f"Stop {'enabled' if self._enabled(self.stop) else 'disabled'}")

    def _wait(self, check, seconds, what):
        """wait_until, and on failure what the window shows."""
        try:
            return wait_until(check, seconds, what)
        except Died:
            raise
        except Failure as failure:
            raise Failure(f"{failure}; {self.looks()}") from None

    def wait_idle(self, seconds, what):
        def ready():
            self.check_alive(what)
            return self.idle()

        self._wait(ready, seconds, what)

    def wait_end(self, seconds, what, box_allowed):
        """Waits until the program is idle again; a message box it shows on the way is closed with
        a key and returned as (title, text)."""
        seen = None

        def ended():
            nonlocal seen
            self.check_alive(what)
            # The watchdog shows its box after the window looks idle, in the same handler, and
            # the program answers the accessibility bus only between handlers or inside the
            # box's own event loop: once it looks idle, a box that belongs to that end is there.
            if not self.idle():
                return False
            got = self.box()
            if not got:
                return True
            trace(f"box {got}")
            if not box_allowed:
                raise Failure(f"{what}: a box {got} where none belongs")
            seen = got
            self.dismiss_box(got[0])
            return False

        self._wait(ended, seconds, what)
        return seen

    # ---- As a person would ----

    def _activate(self, window):
        xdotool("windowactivate", "--sync", window)

    def click(self, button):
        try:
            box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except (GLib.Error, NotImplementedError):  # what is left of a program that ended
            self.check_alive("pressing a button")
            raise
        with InputLock():
            self._activate(self.window)
            xdotool("mousemove", box.x + box.width // 2, box.y + box.height // 2, "click", "1")

    def press_start(self):
        trace("Start")
        self.click(self.start)

        def listening():
            self.check_alive("Start")
            box = self.box()
            if box:
                raise Failure(f"Start showed the box {box}")
            return "Listening..." in self.labels()

        self._wait(listening, 10, "Start did not make the program listen")

    def press_stop(self):
        trace("Stop")
        self.click(self.stop)

    def dismiss_box(self, title):
        """Return on the box, as a person closes it; once more if the key went astray (the box may
        have been mapped a moment before the window manager gave it the focus)."""
        for attempt in range(3):
            windows = xdotool("search", "--all", "--onlyvisible", "--pid", self.pid, "--name", f"^{title}$").split()
            trace(f"box windows {windows}")
            if not windows:
                return  # not mapped yet: seen again on the next look
            with InputLock():
                self._activate(windows[0])
                focus = xdotool("getwindowfocus").strip()
                xdotool("key", "Return")
            trace(f"Return pressed, focus was {focus}")
            try:
                wait_until(lambda: self.box() is None or not self.alive(), 3, "")
                return
            except Failure:
                note = f"the box {title!r} (window {windows[0]}) stayed after Return; the focus was in {focus}"
        raise Failure(note)

    def clear_all(self):
        """Edit, Clear All with keys; waits until both panes are empty."""
        with InputLock():
            self._activate(self.window)
            xdotool("key", "alt+e")
            xdotool("key", "Up", "Return")  # the last item of the menu
        wait_until(lambda: self.pane_chars() == [0, 0], 10, "Clear All did not empty both panes")
