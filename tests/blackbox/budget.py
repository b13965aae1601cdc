"""A flood of a few GiB through the built program in a memory cgroup of its own, smaller than the
flood of log text: every byte reaches the remote host as sent, the program is alive at the end, and the Input
pane's first line says how many earlier bytes it no longer keeps.
  budget.py PROGRAM WORK [GIB [LIMIT_MIB [ROOM_MIB]]]
With ROOM_MIB the program's address space is limited too, to what it maps at start and ROOM_MIB
more, so that the system refuses memory before the panes' budget is reached.
Needs root (a cgroup v1 memory controller made for the run); skipped (77) without."""
import os
import resource
import socket
import sys
import threading
import time

import peers
from program import Failure, Program, trace

Chunk = 1 << 20
Pattern = 64  # MiB of random bytes, sent over and over with each MiB's number in its first bytes
Controller = "/sys/fs/cgroup/memory"


def chunk_at(pattern, n):
    """The n-th MiB of the flood: the pattern's MiB, marked with n so no two MiB are alike."""
    base = pattern[(n % Pattern) * Chunk:(n % Pattern + 1) * Chunk]
    return b"%08x" % n + base[8:]


def log_text(size):
    """Random lines of printable text: one character a byte, so that what a pane keeps stays
    within what a screen reader reaches (the last 2,147,483,647 characters) and its first line
    is the box."""
    letters = bytes(range(0x21, 0x61)) * 4
    text = bytearray(os.urandom(size).translate(letters))
    text[79::80] = b"\n" * len(text[79::80])
    return bytes(text)


class Sink:
    """The remote host: reads everything, and compares it with the flood as it comes."""

    def __init__(self, pattern, total):
        self.pattern, self.total = pattern, total
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.received = 0
        self.wrong_at = None
        self.done = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        sock, _ = self.listener.accept()
        buffer = bytearray()
        n = 0
        while True:
            data = sock.recv(4 << 20)
            if not data:
                break
            buffer += data
            while len(buffer) >= Chunk:
                if self.wrong_at is None and bytes(buffer[:Chunk]) != chunk_at(self.pattern, n):
                    self.wrong_at = n * Chunk
                del buffer[:Chunk]
                n += 1
            self.received += len(data)
        if buffer and self.wrong_at is None:
            self.wrong_at = n * Chunk
        sock.close()
        self.done.set()


def make_cgroup(limit):
    if os.geteuid() != 0 or not os.path.isdir(Controller):
        print("SKIP: a memory cgroup of its own needs root and cgroup v1's memory controller")
        sys.exit(77)
    path = os.path.join(Controller, f"vantorel-budget-{os.getpid()}")
    os.mkdir(path)
    with open(os.path.join(path, "memory.limit_in_bytes"), "w") as f:
        f.write(str(limit))
    # No swap to hide in, where the kernel lets the limit say so.
    try:
        with open(os.path.join(path, "memory.memsw.limit_in_bytes"), "w") as f:
            f.write(str(limit))
    except OSError:
        pass
    return path


def remove_cgroup(path):
    for _ in range(50):
        try:
            os.rmdir(path)
            return
        except OSError:
            time.sleep(0.1)


def main():
    binary, work = sys.argv[1], sys.argv[2]
    gib = float(sys.argv[3]) if len(sys.argv) > 3 else 3
    limit = (int(sys.argv[4]) if len(sys.argv) > 4 else 1536) << 20
    room = int(sys.argv[5]) << 20 if len(sys.argv) > 5 else None
    total = int(gib * 1024) * Chunk
    pattern = log_text(Pattern * Chunk)
    sink = Sink(pattern, total)
    local_port = peers.free_port()
    program = Program(binary, os.path.join(work, "program"), sink.port, local_port)
    cgroup = make_cgroup(limit)
    try:
        program.launch(cgroup)
        if room:
            with open(f"/proc/{program.pid}/status") as f:
                mapped = next(int(l.split()[1]) << 10 for l in f if l.startswith("VmSize:"))
            resource.prlimit(program.pid, resource.RLIMIT_AS, (mapped + room, mapped + room))
        program.press_start()
        client = peers.connect(local_port)
        began = time.monotonic()
        try:
            for n in range(total // Chunk):
                client.sendall(chunk_at(pattern, n))
                if n % 256 == 0:
                    program.check_alive(f"after {n} MiB of the flood")
            client.shutdown(socket.SHUT_WR)
        except OSError as error:
            time.sleep(0.5)
            raise Failure(f"the flood broke off after {n} MiB ({error}); the program "
                          f"{program.how_it_ended()}; it wrote:\n{program.output()}")
        if not sink.done.wait(120):
            raise Failure(f"the remote host got {sink.received} of {total} bytes and no end")
        seconds = time.monotonic() - began
        client.close()
        program.check_alive("at the flood's end")
        if sink.received != total or sink.wrong_at is not None:
            raise Failure(f"the remote host got {sink.received} of {total} bytes, "
                          f"first wrong at {sink.wrong_at}")
        with open(os.path.join(cgroup, "memory.max_usage_in_bytes")) as f:
            peak = int(f.read())
        pane = program.panes[0]

        def shown():
            pane.clear_cache()
            return pane.queryText().characterCount

        # Caught up: what the pane shows stops changing.
        ended = time.monotonic()
        last, still = shown(), time.monotonic()
        while time.monotonic() - still < 0.3 and time.monotonic() - ended < 30:
            time.sleep(0.02)
            now = shown()
            if now != last:
                last, still = now, time.monotonic()
        caught_up = still - ended

        def first_line():
            pane.clear_cache()
            return pane.queryText().getText(0, 80).split("\n")[0]

        line = first_line()
        deadline = time.monotonic() + 10
        while not line.endswith(" earlier bytes not kept") and time.monotonic() < deadline:
            time.sleep(0.1)
            line = first_line()
        if not line.endswith(" earlier bytes not kept"):
            raise Failure(f"the Input pane begins {line!r}")
        dropped = int(line.split()[0].replace(",", ""))
        if not 0 < dropped < total:
            raise Failure(f"the Input pane says {dropped} of {total} bytes went")
        print(f"{total >> 20} MiB relayed byte for byte in {seconds:.1f} s "
              f"({total / seconds / 1e9:.2f} GB/s) in a cgroup of {limit >> 20} MiB"
              f"{f', with {room >> 20} MiB of address space to spare' if room else ''}, "
              f"peak {peak >> 20} MiB; the pane caught up {caught_up:.2f} s after the end and "
              f"begins {line!r}")
    finally:
        program.quit()
        remove_cgroup(cgroup)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
