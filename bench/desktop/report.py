#!/usr/bin/python3
"""Turns the lines of transfers.sh (one key=value line per transfer) into the Markdown report of
run.sh: figures, ratios to direct in the same run, responsiveness, memory, the panes' text, and
the goals with met or missed by how much."""
import argparse, shlex, statistics

ap = argparse.ArgumentParser()
ap.add_argument("results")
for name in ("mib", "runs", "pings", "small-kib", "seconds"):
    ap.add_argument("--" + name, type=int, default=0)
ap.add_argument("--load", default="?")
ap.add_argument("--program", default="?")
ap.add_argument("--memory", default="warm")
ap.add_argument("--touch", default="")
ap.add_argument("--cores", action="append", default=[])
args = ap.parse_args()

lines = []
try:
    with open(args.results) as f:
        for raw in f:
            d = {}
            for tok in shlex.split(raw):
                k, _, v = tok.partition("=")
                d[k] = v
            lines.append(d)
except FileNotFoundError:
    pass

MODES = [("direct", "direct"), ("socat", "socat"), ("socat-b", "socat -b 131072"),
         ("vantorel", "Vantorel"), ("vantorel-a11y", "Vantorel, assistive technology active")]
# (label, row, key, higher is better)
FIGURES = [("random bytes one way", "random", "up_mibs", True),
           ("log-line text one way", "text", "up_mibs", True),
           ("random both ways, client → remote", "both", "up_mibs", True),
           ("random both ways, remote → client", "both", "down_mibs", True),
           ("1-byte round trip, median", "rtt", "rtt_median_us", False)]


def num(d, k):
    try:
        return float(d[k])
    except (KeyError, ValueError):
        return None


def runs_of(row, mode):
    return [d for d in lines if d.get("row") == row and d.get("mode") == mode and d.get("ok") == "1"]


def median(row, mode, key):
    vals = [v for v in (num(d, key) for d in runs_of(row, mode)) if v is not None]
    return (statistics.median(vals), min(vals), max(vals), len(vals)) if vals else None


def ratio(row, mode, key, higher):
    m, base = median(row, mode, key), median(row, "direct", key)
    if not m or not base or not base[0] or not m[0]:
        return None
    return m[0] / base[0]


out = []
w = out.append
w("# Vantorel on a real X display (Xvfb + openbox)\n")
w(f"Program `{args.program}`; {args.mib} MiB per transfer, medians of {args.runs} run(s), "
  f"{args.pings} round trips; ran {args.seconds} s; load average before → after: {args.load} "
  f"(other work on the machine lowers every column, direct too).\n")
touch = dict(t.partition("=")[::2] for t in args.touch.split())
if args.memory == "warm":
    state = ("warm: before each Vantorel transfer a helper touched as much memory as the panes will "
             "fill and freed it just before the flood, as on a machine that never hands freed memory "
             "back to a host")
else:
    state = ("fresh: each Vantorel transfer started long after the last program freed its memory, "
             "so on a virtual machine that reports freed memory to its host every page the panes "
             "fill costs a fault in the host as well")
w(f"Memory: {state}. Touching 256 MiB here: fresh "
  f"{touch.get('fresh_mibs', '?')} MiB/s, freed a moment before {touch.get('reused_mibs', '?')} MiB/s; "
  "direct and socat hold nothing, the panes hold every byte.\n")
if args.cores:
    def cores(line):
        c = dict(t.partition("=")[::2] for t in line.split())
        return (f"{c.get('near', '?')} of {c.get('pairs', '?')} pairs near ({c.get('near_ns', '?')} ns), "
                f"the rest {c.get('far_ns', '?')} ns")
    w("CPUs: a cache line's round trip between each pair of CPUs, before → after: "
      + " → ".join(cores(line) for line in args.cores)
      + ". Threads on near CPUs share a cache; which CPUs are near is the host's choice on a virtual "
      "machine and changes while it runs, so each transfer's threads land near or far by chance. "
      "A relay passes every byte across one more pair of threads than a direct transfer does.\n")
w("Every transfer is verified at the receiver byte for byte against the generated stream, "
  "directly as through a relay. Ratios are to the direct transfer of the same run "
  "(for the round trip: time ÷ direct's time, lower is better).\n")

w("## Throughput and round trip\n")
w("| work | " + " | ".join(label for _, label in MODES) + " |")
w("|---|" + "---|" * len(MODES))
for label, row, key, higher in FIGURES:
    cells = []
    for mode, _ in MODES:
        m = median(row, mode, key)
        if not m:
            cells.append("failed" if any(d.get("row") == row and d.get("mode") == mode for d in lines) else "–")
            continue
        unit = "MiB/s" if higher else "µs"
        fig = f"{m[0]:.0f} {unit}" if higher else f"{m[0]:.1f} {unit}"
        r = ratio(row, mode, key, higher)
        spread = f" ({m[1]:.0f}–{m[2]:.0f})" if m[3] > 1 and higher else (f" ({m[1]:.1f}–{m[2]:.1f})" if m[3] > 1 else "")
        cells.append(f"{fig}{spread} · **{r:.2f}×**" if r is not None else fig)
    w(f"| {label} | " + " | ".join(cells) + " |")
w("")

w("## While Vantorel streams: how late the window answers (ms)\n")
w("xping: the window manager's `_NET_WM_PING` every 10 ms, from the start of the flood until both "
  "peers have closed (so the end of the relay counts too); a11y-probe: a screen reader reading the "
  "labels and the panes' ends every 50 ms, from 1 s before the flood (it needs that to find the "
  "program) until the same end. "
  "Worst = worst of all runs, p99 = median of the runs' p99.\n")
w("| work | assistive technology | pings | ping p99 | ping worst | lost | probe rounds | probe p99 | probe worst |")
w("|---|---|---|---|---|---|---|---|---|")
ROWS = [("random bytes one way", "random"), ("log-line text one way", "text"),
        ("random both ways", "both"), ("1-byte round trips", "rtt")]


def lateness(row, mode):
    rs = runs_of(row, mode)
    def col(k, how):
        vals = [v for v in (num(d, k) for d in rs) if v is not None]
        return how(vals) if vals else None
    probe_state = {d.get("ap_state") for d in rs if d.get("ap_state")}
    return {"pings": col("xp_pings", sum), "xp99": col("xp_p99", statistics.median),
            "xpw": col("xp_worst", max), "lost": col("xp_lost", sum), "rounds": col("ap_rounds", sum),
            "ap99": col("ap_p99", statistics.median), "apw": col("ap_worst", max),
            "probe_state": ",".join(sorted(probe_state))}


def f1(v):
    return "–" if v is None else (f"{v:.0f}" if v >= 100 or v == int(v) else f"{v:.1f}")


late = {}
for label, row in ROWS:
    for mode, a11y in (("vantorel", "off"), ("vantorel-a11y", "active")):
        l = late[(row, mode)] = lateness(row, mode)
        probe = (f1(l["rounds"]), f1(l["ap99"]), f1(l["apw"])) if l["rounds"] else \
            ("not on the bus" if "not_on_bus" in l["probe_state"] else "–", "–", "–")
        w(f"| {label} | {a11y} | {f1(l['pings'])} | {f1(l['xp99'])} | {f1(l['xpw'])} | {f1(l['lost'])} | "
          + " | ".join(probe) + " |")
w("")

w("## The end of a transfer (ms, medians)\n")
w("After the flood: how long the receiver's last byte (`D`, sent once it has everything) takes to "
  "reach the client, and the client's close to reach the receiver (the relay's end).\n")
w("| work | " + " | ".join(label for _, label in MODES) + " |")
w("|---|" + "---|" * len(MODES))
for label, row in ROWS:
    cells = []
    for mode, _ in MODES:
        d, c = median(row, mode, "done_ms"), median(row, mode, "close_ms")
        cells.append(f"{f1(d[0])} / {f1(c[0])}" if d and c else "–")
    w(f"| {label} | " + " | ".join(cells) + " |")
w("")

w("## Memory: RSS of Vantorel per MiB held by both panes\n")
w("Idle = VmRSS after Start, before the client connects; after = VmRSS when the flood is over; "
  "peak = VmHWM at the end. (After − idle) and (peak − idle), over the bytes both panes hold; "
  "medians of the runs.\n")
w("| work | assistive technology | MiB held | idle MiB | after − idle, per MiB | peak − idle, per MiB |")
w("|---|---|---|---|---|---|")
memory = []
for label, row in ROWS[:3]:
    for mode, a11y in (("vantorel", "off"), ("vantorel-a11y", "active")):
        rs = runs_of(row, mode)
        per, peak, held, idle = [], [], [], []
        for d in rs:
            b = (num(d, "in_bytes") or 0) + (num(d, "out_bytes") or 0)
            i, r, h = num(d, "idle_kb"), num(d, "rss_kb"), num(d, "hwm_kb")
            if not b or i is None:
                continue
            mib = b / 1048576
            held.append(mib)
            idle.append(i / 1024)
            if r is not None:
                per.append((r - i) / 1024 / mib)
            if h is not None:
                peak.append((h - i) / 1024 / mib)
        if not held:
            w(f"| {label} | {a11y} | – | – | – | – |")
            continue
        md = lambda v: f"{statistics.median(v):.2f}" if v else "–"
        memory += per
        w(f"| {label} | {a11y} | {statistics.median(held):.0f} | {statistics.median(idle):.0f} | {md(per)} | {md(peak)} |")
w("")

w("## The panes after the flood, as a screen reader reads them (and as Copy gives them)\n")
w("Character counts (UTF-16 units, as the accessibility interface counts) against what the pane "
  "should show of the bytes that arrived; the end of each pane's text against the expected end; "
  "for the smaller text run the whole text over the accessibility bus and through Copy (xclip). "
  "Caught up = how long after the flood until the count was reached.\n")
w("| work | run | Input: count | Input: end | Output: count | Output: end | caught up (ms) | whole text | Copy |")
w("|---|---|---|---|---|---|---|---|---|")
text_ok = True
for label, row in ROWS + [(f"smaller text run ({args.small_kib} KiB)", "smalltext")]:
    for d in runs_of(row, "vantorel-a11y") + (runs_of(row, "vantorel") if row == "smalltext" else []):
        a11y = d.get("mode") == "vantorel-a11y"
        if a11y:
            cin = f"{d.get('in_count', '?')} of {d.get('in_want', '?')}: {d.get('in_count_state', 'not read')}"
            cout = f"{d.get('out_count', '?')} of {d.get('out_want', '?')}: {d.get('out_count_state', 'not read')}"
            tin, tout = d.get("in_tail_ok", "?"), d.get("out_tail_ok", "?")
            caught = f"{d.get('in_caught_up_ms', '?')} / {d.get('out_caught_up_ms', '?')}"
            whole = f"{d.get('in_full', '-')} / {d.get('out_full', '-')}"
            for k in ("in_count_state", "out_count_state"):
                if d.get(k) != "exact":
                    text_ok = False
            if tin != "1" or tout != "1":
                text_ok = False
            if row == "smalltext" and (d.get("in_full") != "exact" or d.get("out_full") != "exact"):
                text_ok = False
        else:
            cin = cout = tin = tout = caught = whole = "(no accessibility)"
        copy = f"{d.get('copy_Input', '–')} / {d.get('copy_Output', '–')}"
        if row == "smalltext" and (d.get("copy_Input") != "exact" or d.get("copy_Output") != "exact"):
            text_ok = False
        run = d.get("run", "?") + ("" if a11y else ", without")
        w(f"| {label} | {run} | {cin} | {'same' if tin == '1' else tin} | {cout} | {'same' if tout == '1' else tout} | {caught} | {whole} | {copy} |")
w("")

failed = [d for d in lines if d.get("ok") != "1"]
if failed:
    w("## Transfers that failed\n")
    for d in failed:
        w(f"- {d.get('row')} / {d.get('mode')} / run {d.get('run')}: {d.get('error', 'no result')}")
    w("")

w("## Goals\n")
w("| goal | figure | |")
w("|---|---|---|")


def goal(text, value, target, higher=True, fmt="{:.2f}×"):
    if value is None:
        w(f"| {text} | not measured | – |")
        return
    met = value >= target if higher else value <= target
    by = value - target if higher else target - value
    verdict = "met" if met else f"missed by {abs(by):.2f}" + (fmt[-1] if fmt.endswith("×") else "")
    if fmt.endswith("ms"):
        verdict = "met" if met else f"missed by {abs(by):.0f} ms"
    w(f"| {text} | {fmt.format(value)} | {verdict} |")


r_random = ratio("random", "vantorel", "up_mibs", True)
r_text = ratio("text", "vantorel", "up_mibs", True)
r_up = ratio("both", "vantorel", "up_mibs", True)
r_down = ratio("both", "vantorel", "down_mibs", True)
goal("random bytes one way ≥ 0.8× direct", r_random, 0.8)
goal("text one way ≥ 0.8× direct", r_text, 0.8)
goal("both ways at once ≥ 0.6× direct each way (the slower way)",
     min(r_up, r_down) if r_up and r_down else None, 0.6)
for label, row, key, higher in FIGURES[:4]:
    v, s = ratio(row, "vantorel", key, True), ratio(row, "socat-b", key, True)
    goal(f"{label}: ahead of socat -b 131072 (Vantorel ÷ socat -b)", v / s if v and s else None, 1.0)
goal("1-byte round trip median ≤ 2.5× direct", ratio("rtt", "vantorel", "rtt_median_us", False), 2.5,
     higher=False)
for label, row, key, higher in FIGURES[:4]:
    a, b = median(row, "vantorel-a11y", key), median(row, "vantorel", key)
    goal(f"assistive technology active: {label} ≥ 0.8× of the same without",
         a[0] / b[0] if a and b else None, 0.8)
goal("assistive technology active: 1-byte round trip ≤ 2.5× direct",
     ratio("rtt", "vantorel-a11y", "rtt_median_us", False), 2.5, higher=False)
for mode, a11y in (("vantorel", "off"), ("vantorel-a11y", "active")):
    worst = [late[(row, mode)]["xpw"] for _, row in ROWS if late[(row, mode)]["xpw"] is not None]
    goal(f"window answers a window manager's ping within 100 ms, assistive technology {a11y} (worst)",
         max(worst) if worst else None, 100, higher=False, fmt="{:.0f} ms")
for mode, a11y in (("vantorel-a11y", "active"), ("vantorel", "off")):
    worst = [late[(row, mode)]["apw"] for _, row in ROWS if late[(row, mode)]["apw"] is not None]
    if not worst and mode == "vantorel":
        w("| a screen reader never waits 250 ms, assistive technology off | the program is not on the "
          "accessibility bus without it | – |")
        continue
    goal(f"a screen reader never waits 250 ms, assistive technology {a11y} (worst)",
         max(worst) if worst else None, 250, higher=False, fmt="{:.0f} ms")
goal("memory ≤ 1.5 MiB of RSS per MiB shown (worst run, after − idle)", max(memory) if memory else None,
     1.5, higher=False, fmt="{:.2f} MiB")
w(f"| after the flood, the panes' text (screen reader, Copy) is exactly what arrived | "
  f"{'every check exact' if text_ok else 'see the panes table'} | {'met' if text_ok else 'missed'} |")
print("\n".join(out))
