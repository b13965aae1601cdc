#!/usr/bin/env python3
"""A client and a server that pass SIZE bytes through the port a relay listens on, and check them.

    peers.py CONNECT_PORT SERVER_PORT SIZE_MIB MODE

The server listens on 127.0.0.1:SERVER_PORT; the client connects to 127.0.0.1:CONNECT_PORT (the
relay's port, or SERVER_PORT itself for a direct transfer). MODE:
  down  the client sends one line and half-closes; only then does the server send SIZE bytes
  up    the client sends SIZE bytes and half-closes; only then does the server answer
  both  each side sends SIZE bytes at once, then half-closes
Without a half-close (a relay that cannot keep one still passes these):
  download  the client sends one line; the server reads it, sends SIZE bytes and closes
  upload    the client sends SIZE bytes; the server reads them all, answers one line and closes
  exchange  each side sends SIZE bytes at once and reads SIZE; then the server closes
Every byte is compared with what was sent. Prints one line with the seconds and MB/s; exits 1 on
any difference, a missing half-close or a timeout.
"""
import hashlib
import random
import socket
import sys
import threading
import time

CHUNK = 256 * 1024


def payload(seed, size):
    # randbytes() makes at most 2**31 bits at a time.
    generator = random.Random(seed)
    piece = 64 * 1024 * 1024
    return b"".join(generator.randbytes(min(piece, size - at)) for at in range(0, size, piece))


def send_all(sock, data):
    view = memoryview(data)
    for offset in range(0, len(view), CHUNK):
        sock.sendall(view[offset:offset + CHUNK])


def receive_all(sock, limit=None):
    digest = hashlib.sha256()
    count = 0
    while limit is None or count < limit:
        block = sock.recv(CHUNK if limit is None else min(CHUNK, limit - count))
        if not block:
            break
        digest.update(block)
        count += len(block)
    return count, digest.hexdigest()


def main():
    connect_port, server_port, size_mib, mode = sys.argv[1:5]
    size = int(float(size_mib) * 1024 * 1024)
    half_close = mode in ("down", "up", "both")
    to_server = payload(1, size if mode in ("up", "both", "upload", "exchange") else 6)
    to_client = payload(2, size if mode in ("down", "both", "download", "exchange") else 6)
    results = {}
    listener = socket.create_server(("127.0.0.1", int(server_port)))
    listener.settimeout(60)

    def server():
        conn, _ = listener.accept()
        conn.settimeout(120)
        with conn:
            if not half_close:
                sender = threading.Thread(target=lambda: run(lambda: send_all(conn, to_client), failures))
                if mode == "exchange":
                    sender.start()
                results["server"] = receive_all(conn, len(to_server))
                if mode != "exchange":
                    sender.start()
                sender.join()
            elif mode == "both":
                sender = threading.Thread(target=lambda: run(lambda: (send_all(conn, to_client), conn.shutdown(socket.SHUT_WR)), failures))
                sender.start()
                results["server"] = receive_all(conn)
                sender.join()
            else:
                results["server"] = receive_all(conn)
                # The client's half-close reached us; the other direction must still carry.
                send_all(conn, to_client)
                conn.shutdown(socket.SHUT_WR)
                conn.recv(1)

    failures = []
    thread = threading.Thread(target=lambda: run(server, failures))
    thread.start()
    start = time.monotonic()
    client = socket.create_connection(("127.0.0.1", int(connect_port)), timeout=120)
    with client:
        def client_send():
            send_all(client, to_server)
            if half_close:
                client.shutdown(socket.SHUT_WR)
        sender = threading.Thread(target=lambda: run(client_send, failures))
        sender.start()
        results["client"] = receive_all(client, None if half_close else len(to_client))
        sender.join()
    thread.join()
    seconds = time.monotonic() - start
    listener.close()

    expected = {"server": (len(to_server), hashlib.sha256(to_server).hexdigest()),
                "client": (len(to_client), hashlib.sha256(to_client).hexdigest())}
    for side in ("server", "client"):
        if results.get(side) != expected[side]:
            got = results.get(side, (None, None))
            failures.append(f"the {side} received {got[0]} bytes, not the {expected[side][0]} sent")
    moved = (len(to_server) + len(to_client)) / 1e6
    print(f"{mode} {size_mib} MiB: {seconds:.2f} s, {moved / seconds:.1f} MB/s"
          + ("" if not failures else " FAILED: " + "; ".join(failures)))
    return 1 if failures else 0


def run(function, failures):
    try:
        function()
    except Exception as error:  # a peer that fails reports it instead of hanging the other
        failures.append(repr(error))


if __name__ == "__main__":
    sys.exit(main())
