#!/usr/bin/env python3
"""Times the conveniences of the Python API on realistic sizes:

- pickling and unpickling the classes of a search (h, cx, t on 3 qubits up to
  N gates), beside the binary save file of the same collection;
- reading and writing a long OpenQASM 2.0 text;
- Circ.unitary() on 8 qubits.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/api.py [-n N] [--repeat R]
Each figure is the best of R runs.
"""
import argparse
import os
import pickle
import random
import tempfile
import time

import dravik
from dravik import Circ, ECCs, Evaluator, Gate, RawECCs


def best(repeat, fn):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-n", type=int, default=5, help="maximum circuit length of the search (default 5)")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    g = {n: Gate.from_name(n) for n in ("h", "cx", "t", "tdg", "s", "x")}

    raw, _ = RawECCs.generate(Evaluator(3), [g["h"], g["cx"], g["t"]], args.n)
    eccs = raw.simplify()
    members = sum(len(e) for e in eccs)
    data = pickle.dumps(eccs)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "eccs.bin")
        print(f"ECCs: {len(eccs)} classes, {members} circuits; pickle {len(data) / 1024:.0f} KiB")
        print(f"  pickle.dumps      {best(args.repeat, lambda: pickle.dumps(eccs)) * 1e3:8.1f} ms")
        print(f"  pickle.loads      {best(args.repeat, lambda: pickle.loads(data)) * 1e3:8.1f} ms")
        print(f"  dump_postcard     {best(args.repeat, lambda: eccs.dump_postcard(path)) * 1e3:8.1f} ms"
              f"  ({os.path.getsize(path) / 1024:.0f} KiB)")
        print(f"  from_postcard     {best(args.repeat, lambda: ECCs.from_postcard(path)) * 1e3:8.1f} ms")

    rng = random.Random(1)
    one = ["h", "t", "tdg", "s", "x"]
    instrs = []
    for _ in range(100_000):
        if rng.random() < 0.3:
            a, b = rng.sample(range(8), 2)
            instrs.append(g["cx"](a, b))
        else:
            instrs.append(g[rng.choice(one)](rng.randrange(8)))
    c = Circ(instrs, list(range(8)))
    text = c.to_qasm()
    print(f"OpenQASM: {len(instrs)} gates on 8 qubits, {len(text) / 1024:.0f} KiB")
    print(f"  to_qasm           {best(args.repeat, c.to_qasm) * 1e3:8.1f} ms")
    print(f"  from_qasm         {best(args.repeat, lambda: Circ.from_qasm(text)) * 1e3:8.1f} ms")

    short = Circ(instrs[:200], list(range(8)))
    print(f"unitary of 200 gates on 8 qubits {best(args.repeat, short.unitary) * 1e3:8.1f} ms")
    print(f"(dravik {dravik.__version__})")


if __name__ == "__main__":
    main()
