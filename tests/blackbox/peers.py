"""The peers of the relay under test, on 127.0.0.1 only: a remote host that serves each connection
by the plan queued for it, and a client that sends and reads at once without blocking."""
import os
import queue
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testports  # noqa: E402

Chunk = 256 * 1024


def reset(sock):
    """Closes with an RST instead of a FIN, as a peer that drops unread data does."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def free_port():
    """A port of this test's own (tests/support/testports.py)."""
    return testports.reserve()


def exchange(sock, payload=b"", want=None, until=None, seconds=30, half_close=False):
    """Sends payload while reading what comes back, until `want` bytes came back (None: until the
    end), the `until` event is set or the connection ends; with half_close, ends its sending once
    the payload is out. Returns (bytes sent, bytes received, how it ended: "done", "until", "eof",
    "reset", or the error)."""
    sock.setblocking(False)
    sent, got, shut = 0, bytearray(), False
    view = memoryview(payload)
    deadline = time.monotonic() + seconds
    while True:
        if want is not None and len(got) >= want and sent == len(payload):
            return sent, bytes(got), "done"
        if half_close and not shut and sent == len(payload):
            try:
                sock.shutdown(socket.SHUT_WR)
            except OSError as error:
                return sent, bytes(got), repr(error)
            shut = True
        if until is not None and until.is_set():
            return sent, bytes(got), "until"
        left = deadline - time.monotonic()
        if left <= 0:
            return sent, bytes(got), "timed out"
        writers = [sock] if sent < len(payload) else []
        try:
            readable, writable, _ = select.select([sock], writers, [], min(left, 0.05))
        except (OSError, ValueError) as error:
            return sent, bytes(got), repr(error)
        try:
            if readable:
                data = sock.recv(Chunk)
                if not data:
                    return sent, bytes(got), "eof"
                got += data
            if writable:
                sent += sock.send(view[sent:sent + Chunk])
        except BlockingIOError:
            pass
        except ConnectionResetError:
            return sent, bytes(got), "reset"
        except BrokenPipeError:
            return sent, bytes(got), "reset"
        except OSError as error:
            return sent, bytes(got), repr(error)


class Served:
    """What the remote host did with one connection."""

    def __init__(self, plan):
        self.plan = plan
        self.received = bytearray()
        self.sent = 0
        self.ended = threading.Event()  # the remote host has done its part and closed
        self.how = None


class Remote:
    """Listens on a port of its own for the whole test. Each accepted connection takes the next
    plan from the queue (an echo when none is queued):
      ("echo",)                  echoes until the end, then closes
      ("sink",)                  reads and drops until the end, then closes
      ("close",)                 closes at once
      ("reset", N, echo)         reads N bytes (echoing them when echo), then resets
      ("download", DATA)         sends DATA while dropping what comes, then waits for the end
      ("both", DATA)             sends DATA while keeping what comes, until the end
    """

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.plans = queue.Queue()
        self.served = queue.Queue()
        threading.Thread(target=self._accept, daemon=True).start()

    def expect(self, *plan):
        self.plans.put(plan)

    def forget(self):
        """Drops the plans and records of connections that are over, e.g. of a relay that died."""
        for q in (self.plans, self.served):
            while True:
                try:
                    q.get_nowait()
                except queue.Empty:
                    break

    def next_served(self, seconds=15):
        try:
            return self.served.get(timeout=seconds)
        except queue.Empty:
            raise TimeoutError(f"no connection reached the remote host within {seconds} s") from None

    def _accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            try:
                plan = self.plans.get_nowait()
            except queue.Empty:
                plan = ("echo",)
            served = Served(plan)
            self.served.put(served)
            threading.Thread(target=self._serve, args=(sock, served), daemon=True).start()

    def _serve(self, sock, served):
        kind = served.plan[0]
        try:
            if kind == "close":
                sock.close()
                served.how = "closed"
            elif kind == "reset":
                self._read_then_reset(sock, served, served.plan[1], served.plan[2])
            elif kind in ("download", "both"):
                served.sent, got, served.how = exchange(sock, served.plan[1], seconds=60)
                if kind == "both":
                    served.received += got
                sock.close()
            else:
                self._echo(sock, served, kind == "echo")
        except OSError as error:
            served.how = repr(error)
        finally:
            served.ended.set()

    def _echo(self, sock, served, echo):
        sock.setblocking(True)
        sock.settimeout(60)
        while True:
            try:
                data = sock.recv(Chunk)
            except (ConnectionResetError, socket.timeout) as error:
                served.how = repr(error)
                break
            if not data:
                served.how = "eof"
                break
            served.received += data
            if echo:
                try:
                    sock.sendall(data)
                except OSError as error:
                    served.how = repr(error)
                    break
                served.sent += len(data)
        sock.close()

    def _read_then_reset(self, sock, served, count, echo):
        sock.settimeout(60)
        while len(served.received) < count:
            data = sock.recv(min(Chunk, count - len(served.received)))
            if not data:
                break
            served.received += data
            if echo:
                sock.sendall(data)
                served.sent += len(data)
        reset(sock)
        served.how = "reset"


def connect(port, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)
