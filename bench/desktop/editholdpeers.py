"""Peers for edithold.sh: a remote that floods the client, through Vantorel, and a client that
reads it all.

editholdpeers.py ports                  two free ports on 127.0.0.1: REMOTE LOCAL
editholdpeers.py flood KIND MIB R L     KIND: "new" (characters of many scripts, none seen
                                        before: a fresh program has judged none of them) or
                                        "random" (random bytes); MIB MiB at about 100 MiB/s
"""
import os
import random
import socket
import sys
import threading
import time


def ports():
    socks = [socket.socket() for _ in range(2)]
    for s in socks:
        s.bind(("127.0.0.1", 0))
    print(" ".join(str(s.getsockname()[1]) for s in socks))


# Blocks of letters, symbols and ideographs: a few hundred 256-code-point pages.
RANGES = [(0x0100, 0x058F), (0x0600, 0x06FF), (0x0900, 0x0DFF), (0x0E00, 0x0FFF),
          (0x1000, 0x10FF), (0x1100, 0x11FF), (0x1E00, 0x1FFF), (0x2100, 0x27FF),
          (0x2C00, 0x2E7F), (0x3040, 0x31FF), (0x3400, 0x4DBF), (0x4E00, 0x9FFF),
          (0xA000, 0xA4CF), (0xAC00, 0xD7A3), (0x10000, 0x1FFFF)]


def new_characters(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        # Runs of one block, from anywhere in the first three planes now and then.
        if rng.random() < 0.5:
            lo, hi = RANGES[rng.randrange(len(RANGES))]
        else:
            lo = rng.randrange(0x100, 0x2FF00)
            hi = lo + 255
        run = (chr(c) for c in (rng.randint(lo, hi) for _ in range(64)) if not 0xD800 <= c < 0xE000)
        out += "".join(run).encode("utf-8")
        if rng.random() < 0.05:
            out += b"\n"
    return bytes(out[:size])


def flood(kind, mib, remote, local):
    size = mib << 20
    block = new_characters(1 << 22, 28) if kind == "new" else os.urandom(1 << 22)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", remote))
    listener.listen(1)
    client = socket.create_connection(("127.0.0.1", local))
    got = [0]

    def read():
        while True:
            data = client.recv(1 << 20)
            if not data:
                break
            got[0] += len(data)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    connection, _ = listener.accept()
    print("flooding", flush=True)
    sent = 0
    start = time.monotonic()
    while sent < size:
        chunk = block[: min(len(block), size - sent)]
        connection.sendall(chunk)
        sent += len(chunk)
        # About 100 MiB/s.
        ahead = start + sent / (100 << 20) - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
    connection.shutdown(socket.SHUT_WR)
    deadline = time.monotonic() + 120
    while got[0] < sent and time.monotonic() < deadline:
        time.sleep(0.05)
    print(f"sent={sent} got={got[0]}", flush=True)
    time.sleep(600)


if __name__ == "__main__":
    if sys.argv[1] == "ports":
        ports()
    else:
        flood(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
