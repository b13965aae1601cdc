"""Peers that reset in the middle of a transfer, against the built program on this desktop:
  remote   a remote host reads about 100 kB of the client's 8 MiB upload (every other one answers
           it), then resets
  client   a client reads part of a download of several MiB, then resets
After each try the program must be alive, back to idle (a lost remote may first show its
"Connection Error" box, which is closed with a key), and relay an echo byte for byte.
  resets.py PROGRAM WORK remote|client TRIES [INSTANCES]
INSTANCES programs run side by side on the desktop, sharing the tries, since a lost remote is
only noticed at the next watchdog tick."""
import os
import random
import subprocess
import sys
import time
import traceback

import peers
from program import Died, Failure, Program, trace

Upload = 8 * 1024 * 1024
ReadBeforeReset = 100_000
Download = 6 * 1024 * 1024
Host = "127.0.0.1"


def echo_exchange(program, remote, rng):
    remote.forget()
    program.press_start()
    remote.expect("echo")
    payload = rng.randbytes(rng.choice([1, 1000, 65536, 1 << 20]))
    client = peers.connect(program.local_port)
    sent, got, how = peers.exchange(client, payload, want=len(payload), seconds=30)
    client.close()
    program.check_alive("the echo after the try")
    if got != payload:
        raise Failure(f"the echo after the try came back as {len(got)} bytes ({how}) "
                      f"for {len(payload)} sent, {'a prefix' if payload.startswith(got) else 'not even a prefix'}")
    served = remote.next_served()
    if not served.ended.wait(15):
        raise Failure("after the echo the remote host's connection stays open")
    if served.received != payload:
        raise Failure(f"the remote host got {len(served.received)} bytes of the echo's {len(payload)}")
    program.wait_end(15, "after the echo's client closed, the program did not return to idle",
                     box_allowed=False)
    return len(payload)


def remote_reset_try(program, remote, rng, n):
    # Every other remote host answers what it read before its reset, so the program also sees the
    # reset while it reads from the remote host.
    answers = n % 2 == 0
    remote.forget()
    program.press_start()
    remote.expect("reset", ReadBeforeReset, answers)
    client = peers.connect(program.local_port)
    trace("client connected")
    upload = rng.randbytes(Upload)
    sent, got, how = peers.exchange(client, upload, seconds=40)
    trace(f"client sent {sent} ({how})")
    client.close()
    program.check_alive(f"while the client sent {sent} bytes ({how})")
    served = remote.next_served()
    served.ended.wait(10)
    if not upload.startswith(got) or (got and not answers):
        raise Failure(f"the client got {len(got)} bytes that the remote host did not send")
    what = (f"remote reset after {len(served.received)} bytes{' and answering them' if answers else ''}, "
            f"client sent {sent} ({how})")
    program.check_alive(what)
    if how == "timed out":
        raise Failure(f"{what}: the client's connection was still open 40 s after the remote's reset")
    box = program.wait_end(20, "the program did not return to idle after the remote's reset",
                           box_allowed=True)
    if box is not None:
        wanted = ("Connection Error", f"Could not connect to: {Host}")
        if box != wanted:
            raise Failure(f"the box shows {box}, not {wanted}")
        what += f", box {box[0]!r}: {box[1]!r}"
    else:
        what += ", idle without a box"
    return what


def client_reset_try(program, remote, rng, n):
    remote.forget()
    program.press_start()
    data = rng.randbytes(Download)
    remote.expect("download", data)
    client = peers.connect(program.local_port)
    keep = rng.randrange(64 * 1024, Download // 2)
    sent, got, how = peers.exchange(client, want=keep, seconds=30)
    peers.reset(client)
    if not data.startswith(got):
        raise Failure(f"the download differs from what the remote host sent within {len(got)} bytes")
    what = f"client reset after {len(got)} of {Download} bytes ({how})"
    program.check_alive(what)
    program.wait_end(15, "the program did not return to idle after the client's reset", box_allowed=False)
    served = remote.next_served()
    if not served.ended.wait(15):
        raise Failure(f"{what}: the program is idle, but the remote host's connection stays open")
    return what + f", idle; the remote host sent {served.sent} bytes before its connection ended"


def run_instance(binary, work, kind, tries, first):
    remote = peers.Remote()
    local_port = peers.free_port()
    program = Program(binary, work, remote.port, local_port)
    rng = random.Random(first)
    killed = 0
    try:
        program.launch()
        try_ = remote_reset_try if kind == "remote" else client_reset_try
        for n in range(first, first + tries):
            began = time.monotonic()
            try:
                what = try_(program, remote, rng, n)
                size = echo_exchange(program, remote, rng)
            except Exception as error:
                if program.alive():
                    if isinstance(error, OSError):  # a peer's connection or wait went wrong
                        raise Failure(f"try {n}: {error}") from None
                    raise
                killed += 1
                print(f"try {n}: FAIL: {error if isinstance(error, Died) else 'the program ' + program.how_it_ended()}",
                      flush=True)
                program.launch()
                continue
            print(f"try {n}: {what}; alive, an echo of {size} bytes after it exact "
                  f"({time.monotonic() - began:.1f} s)", flush=True)
    except Exception as failure:
        if not isinstance(failure, Failure):
            traceback.print_exc(file=sys.stdout)
        print(f"FAIL: {failure}", flush=True)
        sys.stdout.write("--- program output:\n" + program.output())
        return 1
    finally:
        program.quit()
    if killed:
        print(f"FAIL: {killed} of {tries} tries ended the program", flush=True)
        return 1
    return 0


def main():
    binary, work, kind, tries = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    instances = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    if kind not in ("remote", "client"):
        sys.exit(f"unknown kind {kind}")
    if len(sys.argv) > 6:  # one of several instances, started below
        sys.exit(run_instance(binary, work, kind, tries, int(sys.argv[6])))
    share = [tries // instances + (i < tries % instances) for i in range(instances)]
    children, first = [], 1
    for i, count in enumerate(share):
        children.append(subprocess.Popen(
            [sys.executable, __file__, binary, os.path.join(work, f"instance{i}"), kind, str(count),
             str(instances), str(first)]))
        first += count
    codes = [child.wait() for child in children]
    failed = sum(code != 0 for code in codes)
    print(f"{kind} resets: {tries} tries on {instances} program(s): "
          f"{'PASS' if not failed else f'FAIL in {failed} program(s)'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
