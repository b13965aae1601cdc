"""The traffic's own bookkeeping of relays ended on purpose, without a program: an episode that
overlaps a Stop is checked for prefixes only, even one that began after the Stop was under way and
ended before it was done (a Stop clicked just as a client connected: its bytes were cut short)."""
import sys

from traffic import Traffic


def main():
    traffic = Traffic(1, None, 0)
    failures = []

    def expect(what, cut, wanted):
        if cut != wanted:
            failures.append(f"{what}: cut {cut}, not {wanted}")

    before = traffic.cuts_now()
    expect("nothing ended", traffic.cut_since(before), False)
    with traffic.cutting():
        inside = traffic.cuts_now()
        expect("begun and checked during a Stop", traffic.cut_since(inside), True)
        expect("begun before a Stop, checked during it", traffic.cut_since(before), True)
    expect("begun during a Stop, checked after it", traffic.cut_since(inside), True)
    expect("begun before a Stop, checked after it", traffic.cut_since(before), True)
    after = traffic.cuts_now()
    expect("begun after a Stop", traffic.cut_since(after), False)
    traffic.interrupted()
    expect("an interruption told before the relay ends", traffic.cut_since(after), True)
    for failure in failures:
        print(f"FAIL: {failure}")
    print("trafficcuts: " + ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
