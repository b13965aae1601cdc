"""Many short relays through the built program (Start, a client, a remote host, the end, Clear All
now and then), sampling its resident memory, descriptors and threads; prints them at the start,
every few minutes, and at the end with their peaks, and fails when the end is above the start.
  tests/blackbox/on-desktop.sh build/src/vantorel ../../bench/desktop/relaysoak.py SECONDS
The relays are tests/blackbox/soak.py's rounds (VANTOREL_SOAK_SEED repeats a run)."""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "blackbox"))

import peers  # noqa: E402
import soak  # noqa: E402
from program import Failure, Program  # noqa: E402

# Within a few MiB of the start, as a day of relays must be; the allocators' and panes' slack
# after Clear All is soak.py's margin.
RssMarginKib = soak.RssMarginKib
# A store starts a faulter each time its reader finds no block made ahead, up to four: a pool
# that fills as the traffic asks, bounded, so it is counted apart from the threads that must stay.
Faulter = "pane faulter"
MostFaulters = 2 * 4
Every = 300


def thread_names(program):
    """Threads less those of Qt's pool, which end 30 s after their last job."""
    names = []
    for task in os.listdir(f"/proc/{program.pid}/task"):
        try:
            with open(f"/proc/{program.pid}/task/{task}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name != "Thread (pooled)":
            names.append(name)
    return sorted(names)


def sample(program):
    """VmRSS, descriptors, threads (less the faulters) and faulters."""
    names = thread_names(program)
    faulters = names.count(Faulter)
    return program.rss_kib(), program.own_fds(), len(names) - faulters, faulters


def settled(program, start):
    """After Clear All the panes give back at their own pace: a few seconds to come down."""
    deadline = time.monotonic() + 10
    while True:
        now = sample(program)
        if now[0] <= start[0] + RssMarginKib and now[1] <= start[1] and now[2] <= start[2] \
                and now[3] <= MostFaulters:
            return now
        if time.monotonic() > deadline:
            return now
        time.sleep(0.2)


def main():
    binary, work = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 120
    seed = int(os.environ.get("VANTOREL_SOAK_SEED") or random.SystemRandom().randrange(1 << 32))
    rng = random.Random(seed)
    remote = peers.Remote()
    program = Program(binary, work, remote.port, peers.free_port())
    print(f"relaysoak: seed {seed}, {seconds:g} s of relays", flush=True)
    try:
        program.launch()
        soak.warm_up(program, remote)
        soak.start_refused(program)
        program.clear_all()
        start = sample(program)
        start_threads = thread_names(program)
        peak = list(start)
        print(f"relaysoak: start: VmRSS {start[0]} KiB, {start[1]} descriptors, {start[2]} threads and {start[3]} faulters", flush=True)
        print(f"relaysoak: threads: {', '.join(start_threads)}", flush=True)
        began = last_print = time.monotonic()
        rounds = clears = moved = since_clear = 0
        while time.monotonic() - began < seconds:
            one = soak.Round(rng, program, remote)
            rounds += 1
            try:
                one.run()
            except Exception as failure:
                raise Failure(f"round {rounds} ({one}): {failure}") from None
            moved += one.sent + one.got
            since_clear += max(one.sent, one.got)
            now = sample(program)
            peak = [max(p, n) for p, n in zip(peak, now)]
            if rng.random() < 0.2 or since_clear + soak.Sizes[-1] > soak.WarmUp:
                since_clear = 0
                program.clear_all()
                clears += 1
            if time.monotonic() - last_print > Every:
                # Measured as at the start and the end: right after Clear All.
                program.clear_all()
                clears += 1
                since_clear = 0
                now = settled(program, start)
                last_print = time.monotonic()
                print(f"relaysoak: {last_print - began:.0f} s, {rounds} relays, after Clear All: VmRSS {now[0]} KiB, "
                      f"{now[1]} descriptors, {now[2]} threads and {now[3]} faulters", flush=True)
        # The same first relay again, so the panes keep as many blocks ahead as at the start.
        soak.warm_up(program, remote)
        program.clear_all()
        end = settled(program, start)
        print(f"relaysoak: {rounds} relays in {time.monotonic() - began:.0f} s ({moved >> 20} MiB, "
              f"{clears} Clear All)", flush=True)
        for what, s in (("end: ", end), ("peak:", peak)):
            print(f"relaysoak: {what} VmRSS {s[0]} KiB, {s[1]} descriptors, {s[2]} threads and {s[3]} faulters",
                  flush=True)
        print(f"relaysoak: end - start: VmRSS {end[0] - start[0]:+d} KiB, {end[1] - start[1]:+d} descriptors, "
              f"{end[2] - start[2]:+d} threads, {end[3] - start[3]:+d} faulters", flush=True)
        problems = []
        if end[1] > start[1]:
            problems.append(f"descriptors grew: {program.fd_targets()}")
        if end[3] > MostFaulters:
            problems.append(f"{end[3]} faulters, more than the {MostFaulters} two stores may run")
        if end[2] > start[2]:
            problems.append(f"threads grew: {start_threads} at the start, {thread_names(program)} at the end")
        if not program.sanitized() and end[0] > start[0] + RssMarginKib:
            problems.append(f"VmRSS grew by more than {RssMarginKib >> 10} MiB")
        if problems:
            raise Failure("; ".join(problems))
    except Exception as failure:
        print(f"relaysoak: FAIL (seed {seed}): {failure}", flush=True)
        sys.stdout.write("--- program output:\n" + program.output())
        return 1
    finally:
        program.quit()
    print("relaysoak: PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
