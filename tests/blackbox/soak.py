"""Random relays through the built program for a while, from a seed: remote hosts that echo, drop
what they get, close at once or reset part-way; clients that close, end their sending, reset or
have Stop pressed on them; Clear All now and then. Every byte that comes back must be the byte
sent, the program must live through all of it, and at the end its descriptors and memory must be
where they were after the first relay (and a Start refused, which opens what the first message
box keeps open).
  soak.py PROGRAM WORK
VANTOREL_SOAK_SEED picks the seed (printed either way), VANTOREL_SOAK_SECONDS the time spent on
rounds (35)."""
import os
import random
import socket
import sys
import time
import traceback

import peers
from program import Died, Failure, Program, trace, wait_until

Remotes = ["echo", "sink", "close", "reset"]
Clients = ["close", "half-close", "reset", "stop"]
Sizes = [0, 1, 100, 4096, 65536, 300_000, 1 << 20, 4 << 20, 16 << 20]

# What the program holds after Clear All, measured after the same first relay at the start and at
# the end. The panes then hold no bytes, but each keeps up to four 2 MiB blocks faulted in ahead
# and the block its reader fills (up to 20 MiB for the two, more or less of it at any moment), and
# the allocators keep room for the most a pane held; 8 MiB more covers those. Measured: after Clear
# All VmRSS wanders within about 18 MiB during a soak of three minutes, without a trend. A soak
# relays 40 to 200 MiB, so a leak of what is relayed, or of much of it, does not fit.
RssMarginKib = 28 * 1024
# The soak clears the panes before they hold more than this, which the first relay puts in them.
WarmUp = 24 << 20


def warm_up(program, remote):
    """An echo as large as the panes ever hold in the soak: afterwards they have made every block
    they keep ahead."""
    payload = random.Random(0).randbytes(WarmUp)
    program.press_start()
    remote.expect("echo")
    client = peers.connect(program.local_port)
    _, got, how = peers.exchange(client, payload, want=len(payload), seconds=60)
    client.close()
    if got != payload:
        raise Failure(f"the first relay's echo came back as {len(got)} bytes ({how}) of {len(payload)}")
    program.wait_end(15, "the program did not return to idle after the first relay", box_allowed=False)
    if not remote.next_served().ended.wait(15):
        raise Failure("the program is idle, but the remote host's connection stays open")


def start_refused(program):
    """Start on a port that another program listens on: the program shows its "Error" box and
    stays idle. Also, the first box opens the icon theme's cache, which then stays open."""
    blocker = socket.socket()
    # An earlier relay's connection on that port may still be in TIME_WAIT; a listener already
    # there is what refuses the program's Start, with or without this.
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", program.local_port))
    blocker.listen(1)
    try:
        program.click(program.start)
        box = wait_until(program.box, 10, "Start on a port in use showed no box")
        if box[0] != "Error" or str(program.local_port) not in box[1]:
            raise Failure(f"Start on a port in use showed {box}")
        program.dismiss_box(box[0])
        program.wait_idle(10, "after Start on a port in use the program is not idle")
    finally:
        blocker.close()


def prefix_of(got, sent):
    return len(got) <= len(sent) and sent[:len(got)] == got


class Round:
    def __init__(self, rng, program, remote):
        self.rng, self.program, self.remote = rng, program, remote
        self.remote_kind = rng.choice(Remotes)
        self.client_kind = rng.choice(Clients)
        self.payload = rng.randbytes(rng.choice(Sizes))
        self.keep = rng.randrange(0, len(self.payload) + 1)  # where a reset comes

    def __str__(self):
        return f"remote {self.remote_kind}, client {self.client_kind}, {len(self.payload)} bytes"

    def run(self):
        rng, program, remote, payload = self.rng, self.program, self.remote, self.payload
        echoing = self.remote_kind in ("echo", "reset")
        lost = self.remote_kind in ("close", "reset")
        plan = {"echo": ("echo",), "sink": ("sink",), "close": ("close",),
                "reset": ("reset", self.keep, True)}[self.remote_kind]
        program.press_start()
        remote.expect(*plan)
        client = peers.connect(program.local_port)
        served = remote.next_served()
        got = b""
        until = served.ended if lost else None
        if self.client_kind == "reset":
            # Part of the exchange, then an RST.
            part = payload[:self.keep] if not lost else payload
            want = rng.randrange(0, len(part) + 1) if echoing else 0
            sent, got, how = peers.exchange(client, part, want=want, until=until)
            peers.reset(client)
        elif self.client_kind == "half-close":
            sent, got, how = peers.exchange(client, payload, half_close=True, seconds=40)
            client.close()
            if not lost and how != "eof":
                raise Failure(f"after the client ended its sending, the answer ended by {how}")
        else:
            sent, got, how = peers.exchange(client, payload, want=len(payload) if echoing else 0,
                                         until=until)
            if self.client_kind == "stop":
                program.check_alive("before Stop")
                program.press_stop()
                _, rest, how = peers.exchange(client, seconds=20)
                if how not in ("eof", "reset"):
                    raise Failure(f"after Stop the client's connection ended by {how}")
                got += rest  # echoed bytes still on their way when Stop was pressed
            client.close()
        program.check_alive(f"once the client had its {self.client_kind} ({how})")
        self.sent, self.got = sent, len(got)
        self.check(got, served)
        program.wait_end(25, "the program did not return to idle", box_allowed=lost)
        if not served.ended.wait(15):
            raise Failure("the program is idle, but the remote host's connection stays open")
        if self.remote_kind == "sink" and self.client_kind in ("close", "half-close"):
            if served.received != payload:
                raise Failure(f"the remote host got {len(served.received)} bytes of the "
                              f"{len(payload)} the client sent before its end")

    def check(self, got, served):
        if self.remote_kind == "echo" and self.client_kind != "reset":
            if got != self.payload:
                raise Failure(f"the echo came back as {len(got)} bytes for {len(self.payload)}, "
                              f"{'a prefix' if prefix_of(got, self.payload) else 'not even a prefix'}")
        elif self.remote_kind in ("sink", "close"):
            if got:
                raise Failure(f"the client got {len(got)} bytes from a remote host that sent none")
        elif not prefix_of(got, self.payload):
            raise Failure(f"the {len(got)} bytes that came back are not what was sent")


def main():
    binary, work = sys.argv[1], sys.argv[2]
    seed = int(os.environ.get("VANTOREL_SOAK_SEED") or random.SystemRandom().randrange(1 << 32))
    seconds = float(os.environ.get("VANTOREL_SOAK_SECONDS") or 35)
    print(f"soak: seed {seed} (VANTOREL_SOAK_SEED={seed} repeats it), {seconds:g} s of rounds", flush=True)
    rng = random.Random(seed)
    remote = peers.Remote()
    program = Program(binary, work, remote.port, peers.free_port())
    rounds, counts, clears, volume, since_clear = 0, {}, 0, [0, 0], 0
    try:
        program.launch()
        warm_up(program, remote)
        start_refused(program)
        program.clear_all()
        fds, rss = program.own_fds(), program.rss_kib()
        trace(f"descriptors: {program.fd_targets()}")
        print(f"soak: after a first relay of {WarmUp >> 20} MiB each way, a Start refused and Clear All: {fds} "
              f"descriptors, VmRSS {rss} KiB", flush=True)
        began = time.monotonic()
        while time.monotonic() - began < seconds:
            one = Round(rng, program, remote)
            rounds += 1
            trace(f"round {rounds}: {one}")
            try:
                one.run()
            except Died as died:
                raise Failure(f"round {rounds} ({one}): {died}") from None
            except Exception as failure:
                if not program.alive():  # whatever the drivers tripped over on the way
                    raise Failure(f"round {rounds} ({one}): the program {program.how_it_ended()}") from None
                if not isinstance(failure, (Failure, OSError)):
                    raise
                raise Failure(f"round {rounds} ({one}): {failure}") from None
            volume[0] += one.sent
            volume[1] += one.got
            counts[one.remote_kind, one.client_kind] = counts.get((one.remote_kind, one.client_kind), 0) + 1
            since_clear += max(one.sent, one.got)
            if rng.random() < 0.2 or since_clear + Sizes[-1] > WarmUp:
                since_clear = 0
                program.clear_all()
                clears += 1
                trace(f"round {rounds}, Clear All: {program.own_fds()} descriptors, VmRSS {program.rss_kib()} KiB")
        # The same first relay again, so that the panes keep as many blocks ahead as they did
        # when the start was measured.
        warm_up(program, remote)
        program.clear_all()
        try:
            wait_until(lambda: program.own_fds() <= fds and program.rss_kib() <= rss + RssMarginKib, 5, "")
        except Failure:
            pass
        end_fds, end_rss = program.own_fds(), program.rss_kib()
        print(f"soak: {rounds} rounds in {time.monotonic() - began:.1f} s, {volume[0] >> 20} MiB from "
              f"clients and {volume[1] >> 20} MiB back, {clears} Clear All between; at the end, after "
              f"the same first relay and Clear All: {end_fds} descriptors, VmRSS {end_rss} KiB", flush=True)
        print("soak: rounds (remote, client): " +
              ", ".join(f"{r}/{c} {n}" for (r, c), n in sorted(counts.items())), flush=True)
        # Fewer is no fault: what a refused Start opened may still be open at the start.
        if end_fds > fds:
            raise Failure(f"the program holds {end_fds} descriptors, {fds} after the first relay: "
                          f"{program.fd_targets()}")
        if program.sanitized():
            print("soak: VmRSS not compared: the program runs under AddressSanitizer, whose "
                  "quarantine holds what it frees", flush=True)
        elif end_rss > rss + RssMarginKib:
            raise Failure(f"VmRSS grew from {rss} KiB to {end_rss} KiB, more than the "
                          f"{RssMarginKib >> 10} MiB the panes and allocators may keep")
    except Exception as failure:
        if not isinstance(failure, Failure):
            traceback.print_exc(file=sys.stdout)
        print(f"FAIL (seed {seed}): {failure}", flush=True)
        sys.stdout.write("--- program output:\n" + program.output())
        return 1
    finally:
        program.quit()
    print("soak: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
