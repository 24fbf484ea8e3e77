#!/usr/bin/env python3
"""Peak memory and time of loading crafted ECCs save files and using them.

Each file is one class of two empty members followed by a chosen qubit count;
a child process loads it, runs check(), to_identity_circuits(), dump_quartz()
and dump_postcard(), and reports its peak resident memory. A count above 8
must be refused on loading instead of making check() build 2^n amplitudes.

    PYTHONPATH=build/python /usr/bin/python3 bench/crafted_files.py [NQUBITS ...]
"""
import os
import subprocess
import sys
import tempfile
import time

CHILD = r'''
import resource, sys, dravik
path = sys.argv[1]
try:
    e = dravik.ECCs.from_postcard(path)
    e.check()
    e.to_identity_circuits()
    e.dump_quartz(path + ".json")
    e.dump_postcard(path + ".again")
    outcome = "loaded and used"
except ValueError as exc:
    outcome = "ValueError: %s" % exc
print("%.1f|%s" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, outcome))
'''


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def crafted(nqubits):
    member = b"\x00" + varint((2 << 24) | 8)  # empty circuit, identity permutation of 2 qubits
    return b"\x01\x02" + member + member + varint(nqubits)


def main():
    counts = [int(a) for a in sys.argv[1:]] or [2, 8, 9, 26, 31]
    print("| nqubits | file bytes | wall s | peak MiB | outcome |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for n in counts:
            path = os.path.join(tmp, "crafted_%d.bin" % n)
            data = crafted(n)
            with open(path, "wb") as f:
                f.write(data)
            start = time.monotonic()
            r = subprocess.run([sys.executable, "-c", CHILD, path], capture_output=True, text=True)
            wall = time.monotonic() - start
            if r.returncode != 0:
                print("| %d | %d | %.2f | - | exit %d: %s |" % (n, len(data), wall, r.returncode, r.stderr.strip()[-200:]))
                continue
            peak, outcome = r.stdout.strip().split("|", 1)
            print("| %d | %d | %.2f | %s | %s |" % (n, len(data), wall, peak, outcome))


if __name__ == "__main__":
    main()
