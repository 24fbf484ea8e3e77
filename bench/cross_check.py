#!/usr/bin/env python3
"""Cross-checks of a generated map beside the search that builds it, on
{h, cx, t, tdg}: `generate`, `switch_evaluator` to a fresh evaluator, and
`check_identity_subset` both ways (the switched map in the source, under the
source's evaluator, and the source in the switched map, under the new one).
The pool is limited to 1 thread and then to every allowed processor (through
the processor affinity, which the pool reads when it starts); each
configuration runs in a fresh process and the median of --repeat runs is
reported.

    PYTHONPATH=build/python /usr/bin/python3 bench/cross_check.py            # 3:6
    PYTHONPATH=build/python /usr/bin/python3 bench/cross_check.py 3:7 --repeat 5
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

CHILD = r"""
import json, os, sys, time
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[3])])
import dravik
gates = [dravik.Gate.from_name(n) for n in ("h", "cx", "t", "tdg")]
ev, ev2 = dravik.Evaluator(int(sys.argv[1])), dravik.Evaluator(int(sys.argv[1]))
devnull = os.open(os.devnull, os.O_WRONLY)
saved = os.dup(1)
os.dup2(devnull, 1)  # the progress lines
t = [time.perf_counter()]
raw, counters = dravik.RawECCs.generate(ev, gates, int(sys.argv[2]))
t.append(time.perf_counter())
moved = raw.switch_evaluator(ev2)
t.append(time.perf_counter())
moved.check_identity_subset(raw, ev)
t.append(time.perf_counter())
raw.check_identity_subset(moved, ev2)
t.append(time.perf_counter())
os.dup2(saved, 1)
names = ["generate", "switch", "check_switched", "check_source"]
print(json.dumps({n: t[i + 1] - t[i] for i, n in enumerate(names)}))
"""

COLUMNS = ["generate", "switch", "check_switched", "check_source"]


def run(qubits, max_size, threads):
    out = subprocess.run([sys.executable, "-c", CHILD, str(qubits), str(max_size), str(threads)],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("configs", nargs="*", help="qubits:max-size pairs (default: 3:6)")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    configs = [tuple(int(x) for x in c.split(":")) for c in args.configs] or [(3, 6)]
    ncpu = len(os.sched_getaffinity(0))
    print(f"{'qubits':>6} {'size':>4} {'threads':>7} " + " ".join(f"{c + ' s':>16}" for c in COLUMNS))
    for qubits, max_size in configs:
        for threads in sorted({1, ncpu}):
            runs = [run(qubits, max_size, threads) for _ in range(args.repeat)]
            cells = " ".join(f"{statistics.median(r[c] for r in runs):>16.3f}" for c in COLUMNS)
            print(f"{qubits:>6} {max_size:>4} {threads:>7} {cells}", flush=True)


if __name__ == "__main__":
    main()
