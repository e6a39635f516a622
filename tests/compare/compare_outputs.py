#!/usr/bin/env python3
"""Compares two dump_outputs listings (e.g. Linux and Windows builds) bit for bit.

Prints, per output kind, how many outputs and how many numbers are identical,
and for differing numbers the largest distance in units in the last place.
Exits 1 when the stimuli differ (the comparison would mean nothing), when the
listings do not name the same outputs, or when any output differs.
"""
import struct
import sys
from collections import defaultdict


def read(path):
    rows = {}
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("ascii").rstrip("\r\n")
            if not line:
                continue
            scenario, output, count, *rest = line.split(" ")
            rows[(scenario, output)] = (int(count), rest)
    return rows


def ulps(a, b):
    def ordered(h):
        (i,) = struct.unpack("<q", struct.pack("<Q", int(h, 16)))
        return i if i >= 0 else -(1 << 63) - i
    return abs(ordered(a) - ordered(b))


def main(before_path, after_path):
    before, after = read(before_path), read(after_path)
    if before.keys() != after.keys():
        print("the listings name different outputs:",
              sorted(before.keys() ^ after.keys())[:5])
        return 1
    stats = defaultdict(lambda: [0, 0, 0, 0, 0])  # same, differ, values same, values differ, max ulp
    bad_stimulus = 0
    for key in sorted(before):
        (n_a, v_a), (n_b, v_b) = before[key], after[key]
        s = stats[key[1]]
        same = n_a == n_b and v_a == v_b
        s[0 if same else 1] += 1
        if key[1] == "stimulus" and not same:
            bad_stimulus += 1
        if key[1].endswith(("parameters_out", "message")):
            s[2 if same else 3] += 1
            continue
        for x, y in zip(v_a, v_b):
            if x == y:
                s[2] += 1
            else:
                s[3] += 1
                s[4] = max(s[4], ulps(x, y))
        s[3] += abs(len(v_a) - len(v_b))
    print(f"{'output':24} {'identical':>9} {'differing':>9} {'values same':>12} {'differing':>9} {'max ulp':>8}")
    total = [0, 0]
    for kind, (same, differ, vsame, vdiffer, max_ulp) in stats.items():
        print(f"{kind:24} {same:9} {differ:9} {vsame:12} {vdiffer:9} {max_ulp:8}")
        if kind != "stimulus":
            total[0] += same
            total[1] += differ
    print(f"outputs: {total[0]} identical, {total[1]} differing")
    if bad_stimulus:
        print(f"{bad_stimulus} stimuli differ: the two programs did not feed the same input")
        return 1
    return 1 if total[1] else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: compare_outputs.py <listing> <listing>")
    sys.exit(main(sys.argv[1], sys.argv[2]))
