#!/usr/bin/python3
"""Checks that `deskpeer expect` says what a real pane shows, text and count, byte for byte:
   bench/desktop/expectcheck.py path/to/panetext [--mib N]
Streams: xorshift random bytes (as the benchmark's random rows send), every code point from
U+0000 to U+10FFFF in order, and mixed UTF-8 (the edges of every hidden range, controls, CR LF,
invalid, overlong and cut sequences, surrogates, plane ends), each also ended by an unfinished
character. Exits 1 on the first difference, with where it is."""
import glob, os, random, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) < 2:
    sys.exit(__doc__)
panetext = sys.argv[1]
mib = int(sys.argv[sys.argv.index("--mib") + 1]) if "--mib" in sys.argv else 4

# Ranges the pane's decoder treats apart, to try each edge of: its hidden table, the limits of
# its fast paths, the ends of the encodings.
EDGES = [(0x80, 0x9f), (0xa0, 0xa0), (0xad, 0xad), (0x600, 0x605), (0x61c, 0x61c),
         (0x6dd, 0x6dd), (0x70f, 0x70f), (0x890, 0x891), (0x8e2, 0x8e2), (0x115f, 0x1160),
         (0x1680, 0x1680), (0x180b, 0x180f), (0x2000, 0x200f), (0x2028, 0x202f), (0x205f, 0x206f),
         (0x3000, 0x3000), (0x3164, 0x3164), (0xfdd0, 0xfdef), (0xfe00, 0xfe0f), (0xfeff, 0xfeff),
         (0xffa0, 0xffa0), (0xfff9, 0xfffb), (0xfffe, 0xffff), (0x110bd, 0x110bd),
         (0x110cd, 0x110cd), (0x13430, 0x1343f), (0x1bca0, 0x1bca3), (0x1d173, 0x1d17a),
         (0xe0000, 0xe0fff), (0xd800, 0xdfff), (0x7ff, 0x800), (0xffff, 0x10000),
         (0xfffff, 0x100000), (0x10ffff, 0x10ffff)]


def utf8(cp):
    """UTF-8 of any value below 0x110000, surrogates included (which the pane must reject)."""
    if cp < 0x80:
        return bytes([cp])
    if cp < 0x800:
        return bytes([0xc0 | cp >> 6, 0x80 | cp & 0x3f])
    if cp < 0x10000:
        return bytes([0xe0 | cp >> 12, 0x80 | cp >> 6 & 0x3f, 0x80 | cp & 0x3f])
    return bytes([0xf0 | cp >> 18, 0x80 | cp >> 12 & 0x3f, 0x80 | cp >> 6 & 0x3f, 0x80 | cp & 0x3f])


def mixed(size, seed):
    rng = random.Random(seed)
    near = [cp for lo, hi in EDGES for cp in (lo - 1, lo, hi, hi + 1) if 0 <= cp < 0x110000]
    near += [plane << 16 | end for plane in range(17) for end in (0xfffd, 0xfffe, 0xffff)]
    out = bytearray()
    while len(out) < size:
        k = rng.randrange(12)
        if k == 0:
            out += bytes(rng.choice(b"abcdefghij XYZ0123456789.,") for _ in range(rng.randrange(1, 40)))
        elif k == 1:
            out += rng.choice([b"\n", b"\r\n", b"\r", b"\t", b"\x00", b"\x1b", b"\x7f", b"\r\r\n"])
        elif k in (2, 3, 4):
            out += utf8(rng.choice(near))
        elif k == 5:
            lo, hi = rng.choice(EDGES)
            out += utf8(rng.randint(lo, hi))
        elif k == 6:
            out += utf8(rng.randrange(0x80, 0x110000))
        elif k == 7:
            out += utf8(rng.choice([0x4e2d, 0xac00, 0x1f600, 0x20000, 0x301, 0x3042, 0xff01, 0xe9]))
        elif k == 8:  # cut: the start of a longer character, then something else
            full = utf8(rng.randrange(0x80, 0x110000))
            out += full[:rng.randrange(1, len(full))]
        elif k == 9:  # overlong forms and bytes that never start anything
            out += rng.choice([b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xe0\x9f\xbf",
                               b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
                               b"\xf5\x80", b"\xff", b"\xfe", b"\x80", b"\xbf"])
        else:
            out += rng.randbytes(rng.randrange(1, 16))
    return bytes(out[:size])


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode:
        sys.exit(f"{' '.join(args)} failed ({r.returncode}): {r.stdout}{r.stderr}")
    return dict(kv.split("=", 1) for kv in r.stdout.split())


with tempfile.TemporaryDirectory(prefix="vantorel-expectcheck-") as work:
    deskpeer = os.path.join(work, "deskpeer")
    sources = sorted(glob.glob(os.path.join(here, "deskpeer", "*.c")))
    subprocess.run(["gcc", "-O2", "-pthread", "-o", deskpeer, *sources], check=True)
    size = mib * 1024 * 1024
    streams = {}
    path = os.path.join(work, "random.bin")
    subprocess.run([deskpeer, "gen", "random", "1", str(size), path], check=True)
    streams["random bytes"] = open(path, "rb").read()
    streams["every code point"] = b"".join(utf8(cp) for cp in range(0x110000))
    streams["mixed UTF-8"] = mixed(size, 7)
    for name in list(streams):
        streams[name + ", cut short"] = streams[name] + b"\xf0\x9f\x98"
    streams["a lone CR at the end"] = mixed(65536, 8) + b"\r"

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    failed = False
    for n, (name, data) in enumerate(streams.items()):
        stream, want, got, tail = (os.path.join(work, f"{n}.{x}") for x in ("bin", "want", "got", "tail"))
        with open(stream, "wb") as f:
            f.write(data)
        e = run([deskpeer, "expect", stream, str(len(data)), "", "", tail, want])
        p = run([panetext, stream, got, str(n + 1)], env=env)
        with open(want, "rb") as f:
            wanted = f.read()
        with open(got, "rb") as f:
            shown = f.read()
        with open(tail, "rb") as f:
            tailed = f.read()
        problems = []
        if shown != wanted:
            a, b = wanted.decode("utf-8"), shown.decode("utf-8")
            at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            problems.append(f"text differs at character {at}: expected {a[at:at + 40]!r}, "
                            f"pane {b[at:at + 40]!r}")
        for key in ("chars", "chars_held"):
            if e[key] != p[key]:
                problems.append(f"{key} {e[key]} expected, pane {p[key]}")
        if not wanted.endswith(tailed):
            problems.append("the tail file is not the end of the text")
        print(f"{name}: {len(data)} bytes, {e['chars']} characters, held {e['chars_held']}: "
              + ("; ".join(problems) if problems else "same"))
        failed = failed or bool(problems)
    sys.exit(1 if failed else 0)
