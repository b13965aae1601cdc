"""The measuring half of longhaul.sh, inside its throw-away desktop: floods through a fresh copy
of the program in the memory cgroup that longhaul.sh made, one flood per kind and way, and prints
one line of figures per flood. Not meant to be started by hand.
  longhaul.py PROGRAM WORK CGROUP LIMIT BYTES KINDS WAYS"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

A11y = os.environ.get("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") == "1"
# "report": the worst ping and screen-reader round and the panes' catch-up are printed but not
# judged, for runs on cores other work shares, where they measure the machine more than the
# program; a ping never answered or panes that never catch up still fail.
JudgeTimings = os.environ.get("LH_TIMINGS", "judge") != "report"
Probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "a11yprobe.py")
MiB = 1 << 20
# What the budget's rule sets aside for the rest of the program (src/panes/memory/machinememory.cpp).
FixedPart = 192 * MiB


def budget_for(limit):
    """The panes' budget under this limit, by the program's own rule."""
    return max(min(limit // 4, (limit - FixedPart) // 2), 16 * MiB)


def free_ports(n):
    socks = [socket.socket() for _ in range(n)]
    for s in socks:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def count(path):
    try:
        return len(os.listdir(path))
    except OSError:
        return 0


def read_int(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def oom_kills(cgroup):
    for name in ("memory.oom_control", "memory.events"):
        try:
            with open(os.path.join(cgroup, name)) as f:
                for line in f:
                    if line.startswith("oom_kill "):
                        return int(line.split()[1])
        except OSError:
            pass
    return 0


def wait_until(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def listening(port):
    out = subprocess.run(["ss", "-Hltn", f"sport = :{port}"], capture_output=True, text=True).stdout
    return bool(out.strip())


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30).stdout


def figures(text, prefix):
    """ "pings=5 median=1.2" -> {"xp_pings": "5", ...} from a tool's last line."""
    lines = [l for l in text.splitlines() if "=" in l]
    pairs = re.findall(r'([a-z0-9_]+)=("[^"]*"|\S+)', lines[-1]) if lines else []
    return {prefix + k: v.strip('"') for k, v in pairs}


def ping_figures(path, stopped):
    """wmping's record -> {"xp_pings": ..., "xp_median", "xp_p99", "xp_worst" (ms), "xp_lost"}.
    A ping still out when the pinger was stopped counts with its age then; one older than 5 s
    also counts as lost."""
    trips, out = [], None
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] == "sent":
                    out = float(parts[1])
                elif len(parts) >= 3 and parts[0] == "answered":
                    trips.append(float(parts[2]))
                    out = None
    except OSError:
        return {"xp_state": "none"}
    lost = 0
    if out is not None:
        age = stopped * 1000 - out
        trips.append(max(age, 0.0))
        lost = int(age >= 5000)
    if not trips:
        return {"xp_state": "none"}
    trips.sort()
    return {"xp_pings": len(trips), "xp_median": f"{trips[len(trips) // 2]:.2f}",
            "xp_p99": f"{trips[int(len(trips) * 0.99)]:.2f}", "xp_worst": f"{trips[-1]:.2f}",
            "xp_lost": lost}


class Sampler(threading.Thread):
    """RSS and the cgroup's charge every 100 ms, descriptors and threads every second."""

    def __init__(self, pid, cgroup):
        super().__init__(daemon=True)
        self.pid, self.cgroup = pid, cgroup
        self.rss_max = self.charge_max = self.fds_max = self.threads_max = 0
        self.samples = 0
        self.halt = threading.Event()

    def run(self):
        usage = os.path.join(self.cgroup, "memory.usage_in_bytes")
        if not os.path.exists(usage):
            usage = os.path.join(self.cgroup, "memory.current")
        n = 0
        while not self.halt.is_set():
            rss = status_kib(self.pid, "VmRSS")
            if rss == 0:
                break
            self.rss_max = max(self.rss_max, rss)
            self.charge_max = max(self.charge_max, read_int(usage))
            if n % 10 == 0:
                self.fds_max = max(self.fds_max, count(f"/proc/{self.pid}/fd"))
                self.threads_max = max(self.threads_max, count(f"/proc/{self.pid}/task"))
            n += 1
            self.samples = n
            self.halt.wait(0.1)


class Panes:
    """The two panes as a screen reader reads them."""

    def __init__(self, pid):
        import pyatspi
        from gi.repository import Atspi
        Atspi.set_timeout(10000, -1)
        self.panes = {}
        desk = pyatspi.Registry.getDesktop(0)
        for _ in range(200):
            for i in range(desk.childCount):
                app = desk.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        self._walk(app)
                except Exception:
                    pass
            if len(self.panes) == 2:
                return
            time.sleep(0.05)

    def _walk(self, node):
        if node.getRoleName() == "text" and node.name in ("Input:", "Output:"):
            self.panes[node.name] = node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                self._walk(child)

    def chars(self):
        out = []
        for name in ("Input:", "Output:"):
            pane = self.panes[name]
            pane.clear_cache()
            out.append(pane.queryText().characterCount)
        return out

    def ends_with(self, name, text):
        pane = self.panes[name]
        pane.clear_cache()
        t = pane.queryText()
        count = t.characterCount
        return count >= len(text) and t.getText(count - len(text), count) == text

    def first_line(self, name):
        text = self.panes[name].queryText()
        return text.getText(0, min(200, text.characterCount)).split("\n")[0]


def flood(program, work, cgroup, limit, size, kind, way, bin_dir):
    remote_port, local_port = free_ports(2)
    app = os.path.join(work, "app")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copy(program, os.path.join(app, "vantorel"))
    with open(os.path.join(app, "settings.ini"), "wb") as f:
        f.write(b"[Settings]\r\nREMOTEHOST=127.0.0.1\r\nREMOTEPORT=%d\r\nLISTENPORT=%d\r\n"
                % (remote_port, local_port))
    procs = os.path.join(cgroup, "cgroup.procs")
    kills_before = oom_kills(cgroup)

    def join_cgroup():
        with open(procs, "w") as f:
            f.write(str(os.getpid()))

    log = open(os.path.join(work, "vantorel.log"), "wb")
    proc = subprocess.Popen(["./vantorel"], cwd=app, stdout=log, stderr=subprocess.STDOUT,
                            preexec_fn=join_cgroup)
    line = {"kind": kind, "way": way, "a11y": int(A11y), "limit_mib": limit // MiB,
            "budget_mib": budget_for(limit) // MiB, "bytes": size}
    windows = []
    if not wait_until(lambda: windows.extend(xdotool("search", "--onlyvisible", "--pid", proc.pid,
                                                      "--name", "^Vantorel$").split()) or windows, 30):
        proc.kill()
        proc.wait()
        return dict(line, ok=0, error="the window did not appear")
    window = windows[0]
    xdotool("windowactivate", "--sync", window)
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", 4, "127.0.0.1")
    xdotool("key", "Tab", "ctrl+a")
    xdotool("type", "--delay", 4, remote_port)
    xdotool("key", "Tab", "ctrl+a")
    xdotool("type", "--delay", 4, local_port)
    xdotool("key", "Tab", "space")
    if not wait_until(lambda: listening(local_port), 10):
        proc.kill()
        proc.wait()
        return dict(line, ok=0, error="Start did not make it listen")
    panes = Panes(proc.pid) if A11y else None
    line["idle_rss_mib"] = status_kib(proc.pid, "VmRSS") // 1024
    probe = None
    if A11y:
        probe = subprocess.Popen(["/usr/bin/python3", Probe, str(proc.pid), "1000000"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(1)  # the probe finds the program before the flood
    # The window manager's ping every 10 ms; its record goes to a file, read at the end.
    pings = os.path.join(work, "wmping.txt")
    with open(pings, "w") as record:
        pinger = subprocess.Popen([os.path.join(bin_dir, "wmping"), window, "10"], stdout=record,
                                  stderr=subprocess.DEVNULL)
    sampler = Sampler(proc.pid, cgroup)
    sampler.start()
    peer = subprocess.run([os.path.join(bin_dir, "floodpeer"), "--listen", str(remote_port), "--connect",
                           str(local_port), "--kind", kind, "--way", way, "--bytes", str(size),
                           *(["--down-bytes", os.environ["LH_DOWN_BYTES"]] if os.environ.get("LH_DOWN_BYTES") else [])],
                          capture_output=True, text=True)
    ended = time.monotonic()
    result = [l for l in peer.stdout.splitlines() if l.startswith("flood ")]
    line.update(figures(result[-1] if result else "flood ok=0 error=no_result", ""))
    alive = proc.poll() is None
    line["alive"] = int(alive)
    tails = {}
    for l in peer.stdout.splitlines():
        if l.startswith("tail "):
            parts = l.split()
            tails["Input:" if parts[1] == "up" else "Output:"] = bytes.fromhex(parts[2] if len(parts) > 2 else "")
    if alive and panes:
        # Caught up: log text ends each pane with the last line received (read as a screen reader
        # does); random bytes show as boxes, so there both panes' counts stop changing.
        wanted = {}
        if kind == "text":
            for name, tail in tails.items():
                text = tail.decode("ascii", "replace").split("\n")[-1] or tail.decode("ascii", "replace")[-20:]
                if tail:
                    wanted[name] = text[-40:]
        last, changed, matched = None, ended, None
        deadline = ended + 30
        while time.monotonic() < deadline:
            now = panes.chars()
            if now != last:
                last, changed = now, time.monotonic()
            if wanted and matched is None and all(panes.ends_with(n, t) for n, t in wanted.items()):
                matched = time.monotonic()
            if time.monotonic() - changed > 1.0 and (not wanted or matched is not None):
                break
            time.sleep(0.05)
        if wanted:
            line["caught_by"] = "tail"
            line["caught_up_s"] = f"{max(0.0, matched - ended):.2f}" if matched else "never"
        else:
            line["caught_by"] = "count"
            line["caught_up_s"] = f"{max(0.0, changed - ended):.2f}"
        line["in_chars"], line["out_chars"] = last
        line["in_first"] = panes.first_line("Input:")[:60]
        line["out_first"] = panes.first_line("Output:")[:60]
    for tool in (pinger, probe):
        if tool:
            tool.send_signal(signal.SIGTERM)
    stopped = time.monotonic()
    try:
        pinger.wait(30)
    except subprocess.TimeoutExpired:
        pinger.kill()
        pinger.wait()
    line.update(ping_figures(pings, stopped))
    if probe:
        try:
            line.update(figures(probe.communicate(timeout=15)[0], "ap_"))
        except subprocess.TimeoutExpired:
            probe.kill()
            line["ap_state"] = "no_answer"
    sampler.halt.set()
    sampler.join()
    line.update(rss_max_mib=sampler.rss_max // 1024, charge_max_mib=sampler.charge_max // MiB,
                fds_max=sampler.fds_max, threads_max=sampler.threads_max, samples=sampler.samples)
    if alive:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    else:
        code = proc.returncode
        line["ended_by"] = signal.Signals(-code).name if code < 0 else f"exit_{code}"
        line["oom_kills"] = oom_kills(cgroup) - kills_before
    log.close()
    if line.get("ok") != "1" or not alive:
        with open(os.path.join(work, "vantorel.log"), errors="replace") as f:
            tail = [l.rstrip() for l in f if "OpenType support missing" not in l][-10:]
        line["log"] = " | ".join(tail) if tail else "(nothing)"
    return line


def verdict(line):
    """The goals, each as a failure text; none when the flood met them all."""
    out = []
    if line.get("ok") != "1":
        out.append(f"not byte-exact or incomplete: {line.get('error', '?')}")
    if not line.get("alive"):
        out.append(f"the program ended ({line.get('ended_by', '?')}, OOM kills {line.get('oom_kills', 0)})")
    if line.get("rss_max_mib", 0) * MiB > budget_for(line["limit_mib"] * MiB) + FixedPart:
        out.append(f"RSS {line['rss_max_mib']} MiB above budget + fixed part "
                   f"{(budget_for(line['limit_mib'] * MiB) + FixedPart) // MiB} MiB")
    if "xp_worst" not in line:
        out.append("the window answered no ping")
    elif int(line.get("xp_lost", 0)) or (JudgeTimings and float(line["xp_worst"]) >= 100):
        out.append(f"window ping worst {line.get('xp_worst')} ms (lost {line.get('xp_lost')})")
    if line["a11y"] and line.get("alive"):
        if JudgeTimings and float(line.get("ap_worst", 1e9)) >= 250:
            out.append(f"screen reader worst {line.get('ap_worst')} ms")
        if line.get("caught_up_s", "never") == "never" or (
                JudgeTimings and float(line["caught_up_s"]) > 1.0):
            out.append(f"panes caught up {line.get('caught_up_s')} s after the end")
        # A pane that was sent more than the whole budget has dropped some.
        dropped = re.compile(r"^[\d,]+ earlier bytes not kept")
        over = line["bytes"] > budget_for(line["limit_mib"] * MiB)
        if over and line.get("way") != "down" and not dropped.match(line.get("in_first", "")):
            out.append(f"Input's first line is {line.get('in_first')!r}, not the dropped count")
        if over and line.get("way") != "up" and not dropped.match(line.get("out_first", "")):
            out.append(f"Output's first line is {line.get('out_first')!r}, not the dropped count")
    return out


def main():
    program, work, cgroup, limit, size, kinds, ways = sys.argv[1:8]
    limit, size = int(limit), int(size)
    bin_dir = os.path.join(work, "bin")
    failed = 0
    for kind in kinds.split(","):
        for way in ways.split(","):
            began = time.monotonic()
            line = flood(program, work, cgroup, limit, size, kind, way, bin_dir)
            line["wall_s"] = f"{time.monotonic() - began:.0f}"
            problems = verdict(line)
            failed += bool(problems)
            text = " ".join(f"{k}={v!r}" if isinstance(v, str) and " " in v else f"{k}={v}"
                            for k, v in line.items())
            print(f"longhaul: {text}", flush=True)
            print(f"longhaul: {'PASS' if not problems else 'FAIL: ' + '; '.join(problems)}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
