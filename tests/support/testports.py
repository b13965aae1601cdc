"""A port for the program under test to listen on that no other test takes meanwhile (tests run
side by side), reserved as the C++ tests' freeLocalPort() (tests/support/relaypeers.cpp) reserves
theirs: below the range the system hands out on its own, by a file made in a folder all tests
share, for the rest of a quarter of an hour and all of the next.
    python3 tests/support/testports.py      prints one"""
import os
import random
import socket
import tempfile
import time

FIRST_PORT, PORTS, PERIOD_SECONDS = 20000, 12000, 15 * 60


def _reservation(folder, port, period):
    return os.path.join(folder, f"{port}.{period}")


def _reserve(folder, port, period):
    if any(os.path.exists(_reservation(folder, port, p)) for p in (period - 1, period)):
        return False
    try:
        os.close(os.open(_reservation(folder, port, period), os.O_WRONLY | os.O_CREAT | os.O_EXCL))
    except FileExistsError:
        return False
    # Who made theirs first may not have seen this one: then both give way.
    if any(os.path.exists(_reservation(folder, port, p)) for p in (period - 1, period + 1)):
        os.remove(_reservation(folder, port, period))
        return False
    return True


def _listenable(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("", port))
            probe.listen(1)
        except OSError:
            return False
    return True


def reserve():
    folder = os.path.join(tempfile.gettempdir(), "vantorel-test-ports")
    os.makedirs(folder, exist_ok=True)
    period = int(time.time()) // PERIOD_SECONDS
    for name in os.listdir(folder):
        try:
            if int(name.split(".", 1)[1]) < period - 1:
                os.remove(os.path.join(folder, name))
        except (IndexError, ValueError, OSError):
            pass
    start = random.randrange(PORTS)
    for i in range(PORTS):
        port = FIRST_PORT + (start + i) % PORTS
        # Kept even where something else listens: nothing then takes it from there.
        if _reserve(folder, port, period) and _listenable(port):
            return port
    raise RuntimeError("no test port left")


if __name__ == "__main__":
    print(reserve())
