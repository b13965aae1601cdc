"""A seeded soak of what a person does with the built program while random traffic runs through
it (traffic.py), other programs read the clipboard and a screen reader asks the panes questions.
After every action: the process is alive, its window answers a window manager's ping within
250 ms (over the whole action as well as after it), every byte the peers got is the byte sent,
and a message box is shown only where the person made an error (a bad port, a host that does not
resolve) or a remote host was lost.
  actions.py PROGRAM WORK WMPING
VANTOREL_ACTIONS_SEED picks the seed (printed either way; the same seed makes the same choices,
though not at the same moments of the traffic), VANTOREL_ACTIONS_SECONDS the time spent on
actions (90), VANTOREL_ACTIONS_COUNT the most actions (no limit); VANTOREL_ACTIONS_WEBSITE the
address Help, Website must open. VANTOREL_ACTIONS_KEEP_GOING=1 (the benchmark's) writes down a late
ping or the program's end, starts the program again where it ended, and goes on; the run then
fails at its end. Prints its figures at the end."""
import os
import random
import shutil
import stat
import sys
import time
import traceback

import peers
from person import Person
from program import Died, Failure, Program, trace, wait_until
from traffic import Traffic
from watch import ClipboardReader, Pinger, ScreenReader

PingLimit = 0.25
ClearAbove = 192 << 20  # what the panes may hold before the person is made to clear them

Actions = {"start": 10, "stop": 3, "select_mouse": 6, "select_keys": 6, "select_all_copy": 5,
           "copy_checked": 3, "copy": 2, "paste": 4, "type_text": 6, "delete": 5, "edit_menu": 5,
           "pane_menu": 4, "bad_port": 2, "bad_host": 0.3, "tray": 2, "about": 2, "help_menu": 2,
           "website": 1, "close_box": 0.7, "screen_reader": 6, "clipboard": 3}


def stand_in_browser(work):
    """Help, Website runs xdg-open: this one only writes down what it was asked to open."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(work, "website.log")
    path = os.path.join(folder, "xdg-open")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
    os.environ["PATH"] = folder + os.pathsep + os.environ["PATH"]
    return log


class Soak:
    def __init__(self, binary, work, wmping, seed):
        self.seed, self.wmping = seed, wmping
        self.rng = random.Random(seed)
        self.remote = peers.Remote()
        self.program = Program(binary, os.path.join(work, "program"), self.remote.port, peers.free_port())
        self.traffic = Traffic(seed + 1, self.remote, self.program.local_port)
        self.person = Person(self.program, self.traffic, self.rng, stand_in_browser(work))
        self.reader = ScreenReader()
        self.clipboards = []
        self.pinger = None
        self.actions, self.counts, self.worst_ping, self.boxes, self.launches = 0, {}, 0.0, 0, 0
        self.worst_action = ""
        self.pings = 0  # answered, of the programs before this one
        self.website = os.environ.get("VANTOREL_ACTIONS_WEBSITE")
        self.keep_going = os.environ.get("VANTOREL_ACTIONS_KEEP_GOING") == "1"
        self.faults = []
        self.history = []
        self.disturbed = 0

    def launch(self):
        if self.pinger:
            self.pinger.stop()
            self.pings += self.pinger.count
        self.program.launch()
        self.launches += 1
        self.person.found()
        self.pinger = self.person.pinger = Pinger(self.wmping, self.program.window, 25)
        if self.pinger.answered_after(time.monotonic() - 1, 10) is None:
            raise Failure("the window answers no ping after start-up")

    def choose(self):
        if self.traffic.volume > ClearAbove:
            self.traffic.volume = 0
            return "clear_all"
        names = list(Actions)
        name = self.rng.choices(names, [Actions[n] for n in names])[0]
        if name == "start" or self.rng.random() < 0.3:
            if self.program.idle():
                return "start"
        return name

    def act(self, name):
        p = self.person
        if name == "clear_all":
            p.menu("alt+e", "Down", "Down", "Return")
            wait_until(lambda: self.program.pane_chars()[0] < 1 << 20, 10, "Clear All did not clear")
            return "Edit, Clear All (the panes were full)", None
        if name == "screen_reader":
            return p.screen_reader(self.reader)
        if name == "clipboard":
            self.clipboards.append(ClipboardReader())
            return "another program reads the clipboard", None
        if name == "website":
            what = p.website()
            if self.website and not what[0].endswith(" " + self.website):
                raise Failure(f"{what[0]}, not {self.website}")
            return what
        return getattr(p, name)()

    def check(self, name, began, expected):
        program = self.program
        if name == "close_box":
            # A reader whose request was under way when the owner went gets no answer from anyone.
            for reader in self.clipboards:
                reader.process.kill()
            self.clipboards.clear()
            self.launch()
            return
        program.check_alive("after the action")
        if expected:
            box = wait_until(program.box, 10, f"no box {expected[0]!r} came")
            if box[0] != expected[0] or expected[1] not in box[1]:
                raise Failure(f"the box {box} came where {expected} belongs")
            program.dismiss_box(box[0])
            self.boxes += 1
            program.wait_idle(10, "after the box the program is not idle")
            self.person.ensure_fields()
        # Read once: a box that comes between two reads would be taken for one nobody expected.
        box = program.box()
        if box and not self.lost_remote_box(box):
            raise Failure(f"a box {box} where no error was made; {self.traffic.describe()}")
        worst = self.pinger.worst_since(began)
        if worst > self.worst_ping:
            self.worst_ping, self.worst_action = worst, name
        if worst > PingLimit:
            # What the keys of an action start may go on after it: the actions before are named.
            late = (f"the window took {worst * 1000:.0f} ms to answer a ping (the panes hold "
                    f"{program.pane_chars()} characters; the actions before: {'; '.join(self.history[-4:-1])})")
            if not self.keep_going:
                raise Failure(late)
            self.fault(name, late)
        if self.pinger.answered_after(time.monotonic(), 2) is None:
            raise Failure("the window answers no ping")
        if self.traffic.failure:
            if not self.keep_going:
                raise Failure(f"the traffic: {self.traffic.failure}")
            self.fault(name, f"the traffic: {self.traffic.failure}")
            self.traffic.restart()
        for reader in [r for r in self.clipboards if r.done() or time.monotonic() > r.began + r.seconds]:
            code, size, _ = reader.result()
            self.clipboards.remove(reader)
            trace(f"a clipboard reader ended ({code}) with {size} bytes")
        pane = self.rng.randrange(2)
        self.reader.ask(self.rng, program.panes[pane])

    def lost_remote_box(self, box=None):
        box = box or self.program.box()
        if box and box[0] == "Connection Error" and time.monotonic() < self.traffic.box_until:
            self.program.dismiss_box(box[0])
            self.boxes += 1
            return True
        return False

    def fault(self, name, what):
        line = f"action {self.actions} ({name}): {what}"
        self.faults.append(line)
        print(f"FAULT (seed {self.seed}): {line}", flush=True)

    def run(self, seconds, most):
        self.launch()
        self.traffic.start()
        began = time.monotonic()
        while time.monotonic() - began < seconds and (most is None or self.actions < most):
            name = self.choose()
            self.actions += 1
            self.counts[name] = self.counts.get(name, 0) + 1
            step = time.monotonic()
            try:
                self.history.append(name)
                what, expected = self.act(name)
                self.history[-1] = what
                del self.history[:-8]
                trace(f"{self.actions}: {what}")
                self.check(name, step, expected)
            except Died as died:
                if not self.keep_going:
                    raise Failure(f"action {self.actions} ({name}): {died}") from None
                self.fault(name, f"{died}\n--- program output:\n{self.program.output()}")
                self.traffic.interrupted()
                self.launch()
            except Exception as failure:
                if not self.program.alive() and self.keep_going:
                    self.fault(name, f"the program {self.program.how_it_ended()} ({failure})\n"
                                     f"--- program output:\n{self.program.output()}")
                    self.traffic.interrupted()
                    self.launch()
                    continue
                if not self.program.alive():
                    raise Failure(f"action {self.actions} ({name}): the program {self.program.how_it_ended()}") from None
                if self.lost_remote_box():
                    # A lost remote host's box came in the middle: the person's keys went to it.
                    trace(f"action {self.actions} ({name}) disturbed by a box: {failure}")
                    self.disturbed += 1
                    continue
                if not isinstance(failure, Failure):
                    traceback.print_exc(file=sys.stdout)
                    raise Failure(f"action {self.actions} ({name}): {failure}") from None
                if not self.keep_going:
                    raise Failure(f"action {self.actions} ({name}): {failure}; the actions before: "
                                  f"{'; '.join(self.history[-4:-1])}") from None
                # Written down; the program starts afresh, as its state is no longer known.
                self.fault(name, f"{failure}; the actions before: {'; '.join(self.history[-4:-1])}")
                with self.traffic.cutting():
                    self.program.quit()
                self.launch()
        return time.monotonic() - began

    def figures(self, took):
        return (f"actions: {self.actions} in {took:.0f} s, seed {self.seed}; worst ping "
                f"{self.worst_ping * 1000:.0f} ms (of {self.pings + (self.pinger.count if self.pinger else 0)} "
                f"pings; at {self.worst_action}); worst screen reader's answer "
                f"{self.reader.worst * 1000:.0f} ms of {self.reader.questions}; bytes checked "
                f"{self.traffic.checked}; traffic episodes {self.traffic.episodes} "
                f"({self.traffic.whole} whole); boxes {self.boxes}; starts of the program {self.launches}; "
                f"actions disturbed by a lost remote host's box {self.disturbed}; Start clicked twice "
                f"{self.person.start_again}; menus opened by typing where the focus was "
                f"{self.person.stray_menus}; faults {len(self.faults)}")


def main():
    binary, work, wmping = sys.argv[1], sys.argv[2], sys.argv[3]
    for tool in ("xclip", "xwininfo"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return 77
    seed = int(os.environ.get("VANTOREL_ACTIONS_SEED") or random.SystemRandom().randrange(1 << 32))
    seconds = float(os.environ.get("VANTOREL_ACTIONS_SECONDS") or 90)
    most = int(os.environ["VANTOREL_ACTIONS_COUNT"]) if os.environ.get("VANTOREL_ACTIONS_COUNT") else None
    print(f"actions: seed {seed} (VANTOREL_ACTIONS_SEED={seed} repeats it), {seconds:g} s", flush=True)
    soak = Soak(binary, work, wmping, seed)
    took = 0.0
    try:
        took = soak.run(seconds, most)
        soak.traffic.stop()
        if soak.traffic.failure:
            raise Failure(f"the traffic: {soak.traffic.failure}")
        if soak.faults:
            raise Failure(f"{len(soak.faults)} faults: " + "; ".join(f.splitlines()[0] for f in soak.faults))
    except Exception as failure:
        if not isinstance(failure, Failure):
            traceback.print_exc(file=sys.stdout)
        print(f"FAIL (seed {seed}, VANTOREL_ACTIONS_SEED={seed} repeats it): {failure}", flush=True)
        print(soak.figures(took), flush=True)
        sys.stdout.write("--- program output:\n" + soak.program.output())
        return 1
    finally:
        if soak.pinger:
            soak.pinger.stop()
        soak.program.quit()
    print(soak.figures(took), flush=True)
    print("actions: " + ", ".join(f"{n} {c}" for n, c in sorted(soak.counts.items())), flush=True)
    print("actions: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
