"""What a person does with the program's window, one action at a time, with mouse and keys as a
person does it: select, copy, paste, type and delete in the panes, the Edit menu and the panes'
own menu, Start and Stop, wrong values in the fields, the notification area, About, Help,
Website and the close box. Each action returns what it did and the message box it expects (an
error the person made), or None."""
import os
import subprocess
import time

import pyatspi

from program import Failure, trace, wait_until, xdotool
from watch import ClipboardReader

Host = "127.0.0.1"
BadHost = "no-such-host.invalid"
# Each with the box that Start shows for it (title, a part of its text).
BadPorts = [
    ("Local Port:", "0", "The port you want to listen on must be 1 or greater"),
    ("Local Port:", "abc", "The port you want to listen on must be 1 or greater"),
    ("Local Port:", "-7", "The port you want to listen on must be 1 or greater"),
    ("Local Port:", "99999999999", "the number is too large"),
    ("Remote Port:", "0", "The port you want to connect to must be 1 or greater"),
    ("Remote Port:", "x80", "The port you want to connect to must be 1 or greater"),
    ("Remote Host:", "", "You must enter a host to connect to"),
]
# ASCII only: xdotool types other characters by remapping a key for each, and keys pressed while
# the program reloads the keyboard map go astray.
Words = ["typed", "a", "hello world", "GET / HTTP/1.0", "0123456789", "x=1; y=2"]


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


class Person:
    def __init__(self, program, traffic, rng, website_log):
        self.program, self.traffic, self.rng = program, traffic, rng
        self.website_log = website_log
        self.fields = {}
        self.pinger = None  # the soak's, set at each start of the program
        self.start_again = 0
        self.stray_menus = 0

    def found(self):
        """Finds the fields once the program (again) shows its window."""
        nodes = []

        def walk(node):
            nodes.append(node)
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    walk(child)

        walk(self.program.app)
        for name in ("Remote Host:", "Remote Port:", "Local Port:"):
            self.fields[name] = next(n for n in nodes if n.getRoleName() == "text" and n.name == name)
        self.wanted = {"Remote Host:": Host, "Remote Port:": str(self.program.remote_port),
                       "Local Port:": str(self.program.local_port)}

    # ---- Means ----

    def focus_window(self):
        window = self.program.window
        if xdotool("getactivewindow").strip() != str(int(window)):
            xdotool("windowactivate", "--sync", window)

    def key(self, *keys):
        self.focus_window()
        xdotool("key", "--delay", "15", *keys)

    def point_in(self, node):
        box = extents(node)
        return (box.x + self.rng.randrange(4, max(5, box.width - 20)),
                box.y + self.rng.randrange(4, max(5, box.height - 4)))

    def click_in(self, node, button=1):
        x, y = self.point_in(node)
        self.focus_window()
        xdotool("mousemove", x, y, "click", button)

    def pane(self):
        return self.rng.randrange(2)

    def menu(self, key, *keys, seconds=5):
        """Opens a menu of the menu bar with its key and, once it shows, presses `keys` in it."""
        before = self.popups()
        # A pointer where the menu drops down would choose the item under it.
        box = extents(self.program.status[0])
        xdotool("mousemove", box.x + box.width - 5, box.y + box.height // 2)
        self.key(key)
        try:
            wait_until(lambda: self.popups() - before, seconds, f"{key} opened no menu")
        except Failure as failure:
            self.shot(key)
            raise Failure(f"{failure}; {self.where(self.program.status[0])}") from None
        # A key that comes before the program has taken in its menu's window goes to the menu bar.
        self.pinger.answered_after(time.monotonic(), 2)
        time.sleep(0.1)
        xdotool("key", "--delay", "15", *keys)
        wait_until(lambda: not (self.popups() - before), 5, f"the menu of {key} stayed open after {keys}")

    def shot(self, what):
        folder = os.environ.get("VANTOREL_ACTIONS_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, f"{os.getpid()}-{time.monotonic():.0f}.png")
            subprocess.run(["import", "-window", "root", path], timeout=30)
            trace(f"{what}: the screen is in {path}; focus {xdotool('getwindowfocus').strip()}, "
                  f"active {xdotool('getactivewindow').strip()}, popups {self.popups()}")

    def idle(self):
        return self.program.idle()

    def where(self, node):
        """Where a screen reader and the window manager say node and the window are, and what
        holds the pointer and the focus: for a click that went astray."""
        box = extents(node)
        geometry = " ".join(xdotool("getwindowgeometry", self.program.window).split())
        pointer = " ".join(xdotool("getmouselocation").split())
        app = self.program.app
        app.clear_cache()
        tops = []
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None:
                states = sorted(pyatspi.stateToString(s) for s in child.getState().getStates())
                tops.append(f"{child.getRoleName()} {child.name!r} {','.join(states)}")
        windows = xdotool("search", "--all", "--pid", self.program.pid, "--name", "").split()
        return (f"{node.getRoleName()} {node.name!r} at {box.x},{box.y} {box.width}x{box.height} to "
                f"a screen reader; the window: {geometry}; pointer {pointer}; focus "
                f"{xdotool('getwindowfocus').strip()}, active {xdotool('getactivewindow').strip()}, "
                f"popups {self.popups()}; the program's windows {windows}; to a screen reader "
                f"{'; '.join(tops)}")

    def popups(self):
        """The pop-up windows (menus) of the program that are mapped."""
        return {w for w in xdotool("search", "--all", "--onlyvisible", "--pid", self.program.pid, "--name", "").split()
                if self._override_redirect(w)}

    def popup_open(self):
        return bool(self.popups())

    @staticmethod
    def _override_redirect(window):
        out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        return "Override Redirect State: yes" in out

    def field_text(self, name):
        node = self.fields[name]
        node.clear_cache()
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def set_field(self, name, value):
        self.click_in(self.fields[name])
        self.key("ctrl+a", "BackSpace")
        if value:
            xdotool("type", "--delay", "5", "--", value)
        wait_until(lambda: self.field_text(name) == value, 5, f"the field {name} did not take {value!r}")

    def ensure_fields(self):
        for name, value in self.wanted.items():
            if self.field_text(name) != value:
                self.set_field(name, value)

    # ---- Actions ----

    def start(self):
        if not self.idle():
            return "Start (not idle: nothing)", None
        self.ensure_fields()
        episodes = self.traffic.episodes
        self.click_in(self.program.start)
        # A client of the traffic may have come and gone before the window is read.
        began = lambda: not self.idle() or self.program.box() or self.traffic.episodes != episodes
        try:
            self.program._wait(began, 3, "Start did not make the program listen")
        except Failure:
            # Now and then a click is lost on the way (seen a few times an hour, never explained):
            # the person clicks again, and that is counted.
            self.shot("Start")
            self.start_again += 1
            first = self.where(self.program.start)
            self.click_in(self.program.start)
            try:
                self.program._wait(began, 10, "Start, clicked twice, did not make the program listen")
            except Failure as failure:
                raise Failure(f"{failure}; {first}") from None
        return "Start", None

    def stop(self):
        enabled = self.program._enabled(self.program.stop)
        with self.traffic.cutting():
            self.click_in(self.program.stop)
            if enabled:
                self.program.wait_idle(10, "Stop did not make the program idle")
        return f"Stop ({'enabled' if enabled else 'disabled'})", None

    def select_mouse(self):
        p = self.pane()
        node = self.program.panes[p]
        (x1, y1), (x2, y2) = self.point_in(node), self.point_in(node)
        self.focus_window()
        xdotool("mousemove", x1, y1, "mousedown", "1", "mousemove", x2, y2, "mouseup", "1")
        return f"select with the mouse in pane {p}", None

    def select_keys(self):
        p = self.pane()
        self.click_in(self.program.panes[p])
        keys = [self.rng.choice(["shift+Left", "shift+Right", "shift+Up", "shift+Down", "shift+Home",
                                 "shift+End", "ctrl+shift+Home", "ctrl+shift+End", "shift+Prior",
                                 "shift+Next"]) for _ in range(self.rng.randrange(1, 6))]
        self.key(*keys)
        return f"select with keys {' '.join(keys)} in pane {p}", None

    def select_all_copy(self):
        p = self.pane()
        self.click_in(self.program.panes[p])
        self.key("ctrl+a", "ctrl+c")
        return f"Ctrl+A, Ctrl+C in pane {p}", None

    def copy_checked(self):
        """Ctrl+A, Ctrl+C in a pane that holds still, and the clipboard read by another program
        must be its text."""
        p = self.pane()
        pane = self.program.panes[p]

        def text():
            pane.clear_cache()
            t = pane.queryText()
            return t.getText(0, t.characterCount)

        before = text()
        if len(before) > 200_000 or not before:  # an empty selection leaves the clipboard as it is
            return self.select_all_copy()
        self.click_in(pane)
        self.key("ctrl+a", "ctrl+c")
        # The keys are the program's once it has answered a ping sent after them.
        if self.pinger.answered_after(time.monotonic(), 5) is None:
            raise Failure("the window answers no ping after Ctrl+C")
        for attempt in range(3):
            code, size, got = ClipboardReader(keep=True, seconds=30).result()
            if code == 0 and got.decode("utf-8", "replace") == before:
                break
            time.sleep(0.5)
        if text() != before:
            return f"Ctrl+A, Ctrl+C in pane {p} (it changed meanwhile: not compared)", None
        if code != 0 or got.decode("utf-8", "replace") != before:
            raise Failure(f"after Ctrl+A, Ctrl+C in pane {p} of {len(before)} characters, the "
                          f"clipboard gave {size} bytes (xclip {code}) that are not its text, three times")
        return f"Ctrl+A, Ctrl+C in pane {p}, the clipboard's {size} bytes exact", None

    def copy(self):
        self.key("ctrl+c")
        return "Ctrl+C", None

    def paste(self):
        p = self.pane()
        self.click_in(self.program.panes[p])
        self.key("ctrl+v")
        return f"Ctrl+V in pane {p}", None

    def type_text(self):
        p = self.pane()
        into_pane = self.rng.random() < 0.5
        if into_pane:
            self.click_in(self.program.panes[p])
        word = self.rng.choice(Words)
        self.focus_window()
        # Where the focus was may be Stop, which a space presses.
        if not into_pane:
            with self.traffic.cutting():
                xdotool("type", "--delay", "10", "--", word)
            return f"typed {word!r} where the focus was{self.close_stray_menus()}", None
        xdotool("type", "--delay", "10", "--", word)
        return f"typed {word!r} in pane {p}", None

    def close_stray_menus(self):
        """Where the focus was may be the menu bar, which Escape from a menu leaves it in: a
        letter there opens the menu it names, as on Windows. The person sees the menu and closes
        it with Escape, before doing anything else; says so."""
        if self.pinger.answered_after(time.monotonic(), 5) is None:
            raise Failure("the window answers no ping after the typing")
        if not self.popups():
            return ""
        self.stray_menus += 1
        for attempt in range(3):
            xdotool("key", "Escape")
            try:
                wait_until(lambda: not self.popups(), 2, "")
                return " (the menu bar had it: a menu opened, closed with Escape)"
            except Failure:
                pass
        raise Failure(f"a menu the typing opened stayed after Escape, three times; {self.where(self.program.status[0])}")

    def delete(self):
        keys = [self.rng.choice(["BackSpace", "Delete"]) for _ in range(self.rng.randrange(1, 8))]
        self.key(*keys)
        return f"{' '.join(keys)}", None

    def _cleared(self, panes):
        """A check that a Clear of `panes` took: strict where no relay runs (nothing can come in
        meanwhile), else that each is shorter or shows other text than before."""
        quiet = self.idle()
        before = [(self.program.pane_chars()[p], self._head(p)) for p in panes]

        def done():
            if quiet and self.idle():
                return all(self.program.pane_chars()[p] == 0 for p in panes)
            return all(self.program.pane_chars()[p] < max(1, count) or self._head(p) != head
                       for p, (count, head) in zip(panes, before))

        return [count for count, _ in before], done

    def _wait_cleared(self, done, what, counts):
        """The panes' counts and texts are told as they are when the wait ends."""
        try:
            wait_until(done, 10, what)
        except Failure:
            now = self.program.pane_chars()
            heads = [self._head(p) for p in range(len(now))]
            raise Failure(f"{what} (counts were {counts}, at the end {now}, starting {heads!r}; "
                          f"{'idle' if self.idle() else 'relaying'}; waited 10 s)") from None

    def _head(self, p):
        pane = self.program.panes[p]
        pane.clear_cache()
        return pane.queryText().getText(0, 64)

    def edit_menu(self):
        item = self.rng.randrange(3)
        panes = [[0], [1], [0, 1]][item]
        counts, done = self._cleared(panes)
        # A menu opened with its key shows its first item chosen.
        self.menu("alt+e", *(["Down"] * item), "Return")
        name = ["Clear Input", "Clear Output", "Clear All"][item]
        self._wait_cleared(done, f"Edit, {name} did not clear", counts)
        return f"Edit, {name}", None

    def pane_menu(self):
        p = self.pane()
        counts, done = self._cleared([p])
        self.click_in(self.program.panes[p], 3)
        try:
            wait_until(self.popup_open, 5, "a right click in a pane opened no menu")
        except Failure as failure:
            raise Failure(f"{failure}; {self.where(self.program.panes[p])}") from None
        self.pinger.answered_after(time.monotonic(), 2)
        time.sleep(0.1)
        xdotool("key", "Down", "Return")
        self._wait_cleared(done, f"Clear in pane {p}'s menu did not clear it", counts)
        return f"right click in pane {p}, Clear", None

    def bad_port(self):
        if not self.idle():
            return self.stop()
        name, value, text = self.rng.choice(BadPorts)
        self.set_field(name, value)
        self.click_in(self.program.start)
        return f"Start with {name} {value!r}", ("Error", text)

    def bad_host(self):
        """Start with a host that does not resolve, and a client: the watchdog's box."""
        if not self.idle():
            return self.stop()
        self.traffic.pause()
        try:
            self.set_field("Remote Host:", BadHost)
            self.click_in(self.program.start)
            wait_until(lambda: "Listening..." in self.program.labels(), 10, "Start with a bad host did not listen")
            import peers
            client = peers.connect(self.program.local_port)
            box = wait_until(self.program.box, 20, f"a client for {BadHost} got no box")
            client.close()
            if box != ("Connection Error", f"Could not connect to: {BadHost}"):
                raise Failure(f"a client for {BadHost} got the box {box}")
            self.program.dismiss_box(box[0])
            self.program.wait_idle(10, f"after the box for {BadHost} the program is not idle")
            self.set_field("Remote Host:", Host)
        finally:
            self.traffic.resume()
        return f"Start with {BadHost}, a client, its box closed", None

    def tray(self):
        """Minimise into the notification area, then restore by a double click or its menu."""
        self.focus_window()
        xdotool("windowminimize", "--sync", self.program.window)
        icon = wait_until(self._tray_icon, 10, "minimised, the program showed no icon in the notification area")
        if self.rng.random() < 0.5:
            xdotool("mousemove", "--window", icon, 5, 5, "click", "--repeat", 2, "--delay", 80, 1)
            how = "double click"
        else:
            xdotool("mousemove", "--window", icon, 5, 5, "click", 3)
            wait_until(self.popup_open, 5, "a right click on the icon opened no menu")
            self.pinger.answered_after(time.monotonic(), 2)
            time.sleep(0.1)
            xdotool("key", "Down", "Return")
            how = "its menu"
        wait_until(self._shown, 10, f"restored by {how}, the window did not come back")
        return f"minimise, restore by {how}", None

    def _tray_icon(self):
        out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0].startswith("0x") and '"vantorel"' in line.lower() and "22x22" in line:
                return parts[0]
        return None

    def _shown(self):
        return self.program._find_window() is not None

    def about(self):
        self.menu("alt+h", "Return")
        about = wait_until(lambda: self._window_named("^About "), 10, "Help, About showed no box")
        key, how = ("Return", "OK") if self.rng.random() < 0.5 else ("alt+F4", "its close box")
        # A key pressed before the window manager has given the box the focus goes astray: the
        # person presses it again.
        for attempt in range(3):
            xdotool("windowactivate", "--sync", about)
            focus = xdotool("getwindowfocus").strip()
            xdotool("key", key)
            try:
                wait_until(lambda: not self._window_named("^About "), 3, "")
                break
            except Failure:
                trace(f"the About box {about} stayed after {key}; the focus was in {focus}")
        else:
            raise Failure(f"the About box stayed after {how}, three times")
        return f"Help, About, closed by {how}", None

    def _window_named(self, pattern):
        got = xdotool("search", "--all", "--onlyvisible", "--pid", self.program.pid, "--name", pattern).split()
        return got[0] if got else None

    def help_menu(self):
        self.menu("alt+h", *(["Down"] * self.rng.randrange(0, 3)), "Escape")
        return "Help opened and left", None

    def website(self):
        before = self._launches()
        self.menu("alt+h", "Down", "Return")
        wait_until(lambda: len(self._launches()) > len(before), 10, "Help, Website launched nothing")
        line = self._launches()[-1]
        if not line.startswith(("https://", "http://")) or " " in line:
            raise Failure(f"Help, Website asked xdg-open for {line!r}")
        return f"Help, Website: xdg-open {line}", None

    def _launches(self):
        try:
            with open(self.website_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close_box(self):
        """The window's close box, then the program started again."""
        with self.traffic.cutting():
            how = self._close()
        code = self.program.process.returncode
        if code != 0:
            raise Failure(f"{how} ended the program with {code}")
        return f"the window closed by {how}, the program ended", None

    def _close(self):
        self.focus_window()
        if self.rng.random() < 0.5:
            # The window manager's close button: the right end of the title bar over the window.
            out = subprocess.run(["xwininfo", "-id", str(self.program.window)], capture_output=True,
                                 text=True).stdout
            at = {line.split(":")[0].strip(): line.split(":")[1].strip() for line in out.splitlines() if ":" in line}
            x, y = int(at["Absolute upper-left X"]), int(at["Absolute upper-left Y"])
            xdotool("mousemove", x + int(at["Width"]) - 9, y - 10, "click", 1)
            how = "the close button"
        else:
            xdotool("key", "alt+F4")
            how = "Alt+F4"
        try:
            self.program.process.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure(f"{how} did not end the program") from None
        return how

    def screen_reader(self, reader):
        p = self.pane()
        what, took, _ = reader.ask(self.rng, self.program.panes[p])
        return f"a screen reader asked pane {p} for its {what} ({took * 1000:.0f} ms)", None
