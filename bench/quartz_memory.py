#!/usr/bin/env python3
"""Peak memory of the Quartz export on its worst case.

Crafts a save file holding one class of N members whose trailing
permutations (on 8 qubits) are all distinct, so the form with swaps writes N
variants of N circuits each (N^2 circuit records), then runs
`ECCs.dump_quartz` on it in a fresh process under `/usr/bin/time -v` and
reports wall time, peak resident memory, the size of the document and its
SHA-256 (to compare the bytes of two builds).

    PYTHONPATH=build/python /usr/bin/python3 bench/quartz_memory.py            # N = 1000, with swaps
    PYTHONPATH=build/python /usr/bin/python3 bench/quartz_memory.py -n 300 --swap-free

The baseline row (load the file, no export) shows what the interpreter and
the loaded class take by themselves.
"""
import argparse
import hashlib
import itertools
import os
import re
import subprocess
import sys
import tempfile

QUBITS = 8


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def packed_permutation(images):
    raw = len(images) << 24
    for i, image in enumerate(images):
        raw |= image << (3 * i)
    return raw


def crafted_save_file(n):
    """One class of n members: h on qubit 0 and cx on (i mod 7, 7), each with
    its own permutation of 8 qubits, in the compact save format."""
    perms = itertools.islice(itertools.permutations(range(QUBITS)), n)
    out = bytearray(varint(1) + varint(n))
    for i, images in enumerate(perms):
        instrs = [("h", 0, 255), ("cx", i % 7, 7)]
        out += varint(len(instrs))
        for name, a, b in instrs:
            out += varint(len(name)) + name.encode() + bytes([a, b])
        out += varint(packed_permutation(images))
    out += varint(QUBITS)
    return bytes(out)


CHILD = """
import sys, dravik
eccs = dravik.ECCs.from_postcard(sys.argv[1])
if sys.argv[3] == "swaps":
    eccs.dump_quartz(sys.argv[2])
elif sys.argv[3] == "swap-free":
    eccs.dump_quartz(sys.argv[2], swaps=False)
"""


def measure(save, out, form):
    cmd = ["/usr/bin/time", "-v", sys.executable, "-c", CHILD, save, out, form]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"failed: {form}\n{r.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", r.stderr)[1]
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)[1])
    return seconds, peak_kib


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", type=int, default=1000, help="members of the crafted class (default 1000)")
    ap.add_argument("--swap-free", action="store_true", help="also export the swap-free form")
    args = ap.parse_args()
    forms = ["load only", "swaps"] + (["swap-free"] if args.swap_free else [])
    with tempfile.TemporaryDirectory() as tmp:
        save = os.path.join(tmp, "crafted.bin")
        with open(save, "wb") as f:
            f.write(crafted_save_file(args.n))
        print(f"one class of {args.n} members with distinct permutations on {QUBITS} qubits")
        print(f"{'export':<10} {'wall s':>7} {'peak MiB':>9} {'JSON MiB':>9}  sha256 (first 16)")
        for form in forms:
            out = os.path.join(tmp, "out.json")
            seconds, peak_kib = measure(save, out, form)
            size, digest = 0, ""
            if os.path.exists(out):
                with open(out, "rb") as f:
                    h = hashlib.sha256()
                    for block in iter(lambda: f.read(1 << 20), b""):
                        h.update(block)
                        size += len(block)
                digest = h.hexdigest()[:16]
                os.remove(out)
            print(f"{form:<10} {seconds:>7.2f} {peak_kib / 1024:>9.1f} {size / 2**20:>9.1f}  {digest}")


if __name__ == "__main__":
    main()
