"""Random traffic through the program while a person uses it, on a thread of its own: whenever the
program listens, a client connects and runs one episode from the seed (floods of random bytes,
text, newlines and many scripts, each way or both ways at once; an echo; a half-close; a reset by
either side; a client that stalls before it reads). What each peer got is checked byte for byte
against what the other sent: all of it where the relay ran to its end, a prefix where the person
ended it (Stop, the close box) or a peer reset."""
import contextlib
import random
import socket
import threading
import time

import peers

Sizes = [0, 1, 100, 4096, 65536, 300_000, 1 << 20, 4 << 20, 16 << 20]
Scripts = "Aé߷ЖՁאعޝअঅਗઅଅஅఅಅഅසกລབကᄀሀᎠᐁᚁᚠកᠠᥐᨀᬅᮃᰀᴀḀἀ‐₠℀←∀⌀─■☀✀⟰⠀⤀⦀⨀⬀ⰀⲀⴀⵀⶀ⸀⺀⿰、ぁァㄅㄱ㆐㇀㈀㐀一ꀀ꒐ꔀꙀꚠ꜀ꠀ가豈ﬀﭐ︀︰﹐＀𐀀𐐀𐒀𐠀𐤀𐨀𐩠𐭀𐰀𑀀𒀀𓀀𖠀𝄀𝐀🀀🂠🌀😀🚀🜀"
Kinds = ["upload", "echo", "download", "both", "stalled", "half-close", "client-reset",
         "remote-reset"]


def payload(rng, size):
    kind = rng.choice(["random", "text", "newlines", "scripts"])
    if kind == "random":
        return kind, rng.randbytes(size)
    if kind == "newlines":
        return kind, rng.choice([b"\n", b"\r\n", b"\r", b"\n\n\r"]) * (size // 2 + 1)
    if kind == "text":
        words = ["GET", "/index.html", "HTTP/1.1", "Host:", "127.0.0.1", "200", "OK", "the", "relay"]
        line = " ".join(rng.choice(words) for _ in range(8)).encode() + b"\r\n"
        return kind, (line * (size // len(line) + 1))[:size]
    text = "".join(rng.choice(Scripts) for _ in range(size // 3 + 1))
    return kind, text.encode()[:size]


class Episode:
    """One connection's plan, drawn from the seed before the program is ready for it."""

    def __init__(self, rng):
        self.kind = rng.choice(Kinds)
        self.text, self.data = payload(rng, rng.choice(Sizes))
        _, self.back = payload(rng, rng.choice(Sizes))
        self.keep = rng.randrange(0, len(self.data) + 1)
        self.stall = rng.uniform(0.5, 3)
        self.plan = {"upload": ("sink",), "echo": ("echo",), "half-close": ("echo",),
                     "client-reset": ("sink",), "download": ("download", self.back),
                     "stalled": ("download", self.back), "both": ("both", self.back),
                     "remote-reset": ("reset", self.keep, True)}[self.kind]


class Traffic:
    """Runs episodes until stopped. Whoever ends a relay on purpose (Stop, the close box) does it
    inside `cutting()`, or calls `interrupted()` before, so that the episodes it cut are checked
    for prefixes only."""

    def __init__(self, seed, remote, local_port):
        self.rng = random.Random(seed)
        self.remote, self.local_port = remote, local_port
        self.lock = threading.Lock()
        self.cuts = 0
        self.cutting_now = 0  # cuts under way
        self.failure = None
        self.episodes, self.checked, self.whole = 0, 0, 0
        self.box_until = 0.0  # a lost remote host's box belongs to the traffic until then
        self.volume = 0  # bytes into the panes since the last clear
        self.now = None  # the episode under way: (what, when its client connected, its Served)
        self.running = threading.Event()
        self.running.set()
        self.idle = threading.Event()
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def restart(self):
        """After a failure was written down: the thread goes on with new episodes."""
        self.thread.join(60)
        self.failure = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def interrupted(self):
        with self.lock:
            self.cuts += 1

    @contextlib.contextmanager
    def cutting(self):
        """Around what may end the relay: an episode that ran meanwhile is cut, even one whose
        start and end both fall inside (it may have connected just before the relay ended)."""
        with self.lock:
            self.cuts += 1
            self.cutting_now += 1
        try:
            yield
        finally:
            with self.lock:
                self.cutting_now -= 1
                self.cuts += 1

    def cuts_now(self):
        with self.lock:
            return self.cuts

    def cut_since(self, cuts):
        """Whether the relay may have been ended on purpose since cuts_now() gave cuts."""
        with self.lock:
            return self.cuts != cuts or self.cutting_now > 0

    def pause(self, seconds=90):
        """No new episode from now; waits until the one under way is over."""
        self.running.clear()
        if not self.idle.wait(seconds):
            raise RuntimeError(f"the traffic's episode was not over in {seconds} s")

    def resume(self):
        self.running.set()

    def stop(self):
        self.ended.set()
        self.running.set()
        self.thread.join(120)

    def _run(self):
        while not self.ended.is_set():
            self.idle.set()
            self.running.wait()
            if self.ended.is_set():
                return
            self.idle.clear()
            if not self.running.is_set():
                continue
            try:
                self._episode(Episode(self.rng))
            except Exception as error:  # the thread's failure is the soak's
                self.failure = f"episode {self.episodes}: {type(error).__name__}: {error}"
                self.idle.set()
                return

    def _connect(self, episode):
        """The client, once the program listens; the remote host's plan is queued first, since
        the relay connects to it as soon as it accepts. None when stopped or paused."""
        while not self.ended.is_set() and self.running.is_set():
            self.remote.forget()
            self.remote.expect(*episode.plan)
            try:
                return socket.create_connection(("127.0.0.1", self.local_port), timeout=2)
            except OSError:
                time.sleep(0.05)
        return None

    def _episode(self, episode):
        rng = self.rng
        client = self._connect(episode)
        if client is None:
            return
        self.episodes += 1  # first, for whoever waits for the program to be used
        kind, data, back, keep = episode.kind, episode.data, episode.back, episode.keep
        cuts = self.cuts_now()
        if kind == "remote-reset":
            self.box_until = time.monotonic() + 60
        what = f"{kind} of {len(data)} bytes of {episode.text}, {len(back)} back"
        served = None
        self.now = (what, time.monotonic(), None)
        try:
            served = self.remote.next_served(10)
        except TimeoutError:
            pass
        self.now = (what, self.now[1], served)
        sent, got, how = 0, b"", "no remote"
        if kind in ("upload", "client-reset"):
            part = data[:keep] if kind == "client-reset" else data
            sent, got, how = peers.exchange(client, part, want=0, seconds=40)
        elif kind in ("echo", "remote-reset"):
            until = served.ended if served and kind == "remote-reset" else None
            sent, got, how = peers.exchange(client, data, want=len(data), until=until, seconds=40)
        elif kind == "half-close":
            sent, got, how = peers.exchange(client, data, half_close=True, seconds=40)
        elif kind in ("download", "stalled"):
            if kind == "stalled":
                time.sleep(episode.stall)
            sent, got, how = peers.exchange(client, want=len(back), seconds=40)
        else:
            sent, got, how = peers.exchange(client, data, want=len(back), seconds=40)
        if kind == "client-reset":
            peers.reset(client)
        else:
            client.close()
        if served is not None:
            served.ended.wait(30)
        if kind == "remote-reset":
            # Never sooner than the start gave: the box comes at a watchdog tick after the reset,
            # which may be after the episode's end.
            self.box_until = max(self.box_until, time.monotonic() + 20)
        cut = self.cut_since(cuts)
        received = bytes(served.received) if served is not None else b""
        self.volume += len(data) + len(back)
        self._check(what, kind, cut, data, back, sent, got, how, served, received, keep)

    def describe(self):
        """The episode under way as it stands, for a box nobody expected."""
        if self.now is None:
            return "no episode yet"
        what, began, served = self.now
        far = f"episode {self.episodes} ({what}), its client connected {time.monotonic() - began:.1f} s ago"
        if served is None:
            return f"{far}; no connection reached the remote host yet"
        ended = "ended" if served.ended.is_set() else "still open"
        return (f"{far}; the remote host's side: {ended} ({served.how}), sent {served.sent}, "
                f"received {len(served.received)}")

    def _check(self, what, kind, cut, data, back, sent, got, how, served, received, keep):
        what = f"{what}: the client sent {sent} and got {len(got)} ({how}), the remote host got {len(received)}"
        if served is None and not cut:
            raise RuntimeError(f"{what}: no connection reached the remote host")
        comes_back = data if kind in ("echo", "half-close", "remote-reset") else back
        if kind in ("upload", "client-reset"):
            comes_back = b""
        if not comes_back.startswith(got):
            raise RuntimeError(f"{what}: what the client got is not what the remote host sent")
        if not data.startswith(received):
            raise RuntimeError(f"{what}: what the remote host got is not what the client sent")
        self.checked += len(got) + len(received)
        if cut or kind in ("client-reset", "remote-reset"):
            return
        if kind != "upload" and got != comes_back:
            raise RuntimeError(f"{what}: the client got {len(got)} of the {len(comes_back)} bytes")
        if kind in ("upload", "echo", "half-close", "both") and received != data:
            raise RuntimeError(f"{what}: the remote host got {len(received)} of the {len(data)} bytes")
        self.whole += 1
