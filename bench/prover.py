#!/usr/bin/env python3
"""The identity prover on {h, cx, t, tdg} over 3 qubits.

Build: `IdentityProver.build_from_eccs` timed in-process (the generation of
the classes, from an evaluator seeded with 1, is not timed), with the worker
pool limited to 1 thread and then to 2 (through the processor affinity, which
the pool reads when it starts); each configuration runs in a fresh process and
the median of --repeat runs is reported (wall time, and the process's CPU time
over every thread), with the identities and assumptions counted. --qubits
picks the register (3 by default).

Proofs: for the prover of max size 5 (or --proof-size), `export_proof(i, 3,
100000)` of every derived (non-assumed) identity: median and maximum time,
and the proof sizes.

    PYTHONPATH=build/python /usr/bin/python3 bench/prover.py              # sizes 5 and 6
    PYTHONPATH=build/python /usr/bin/python3 bench/prover.py --sizes 5 --repeat 5
    PYTHONPATH=build/python /usr/bin/python3 bench/prover.py --qubits 4 --sizes 6 --no-proofs
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

BUILD = r"""
import json, os, sys, time
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[2])])
import dravik
gates = [dravik.Gate.from_name(n) for n in ("h", "cx", "t", "tdg")]
devnull = os.open(os.devnull, os.O_WRONLY)
saved_out, saved_err = os.dup(1), os.dup(2)
os.dup2(devnull, 1)  # search progress
raw, _ = dravik.RawECCs.generate(dravik.Evaluator(int(sys.argv[3]), seed=1), gates, int(sys.argv[1]))
eccs = raw.simplify()
os.dup2(devnull, 2)  # build messages and progress
t0, c0 = time.perf_counter(), time.process_time()
prover = dravik.IdentityProver.build_from_eccs(eccs)
t1, c1 = time.perf_counter(), time.process_time()
os.dup2(saved_out, 1)
os.dup2(saved_err, 2)
identities = {i for i, _, _ in eccs.to_identity_circuits()}
print(json.dumps({"build": t1 - t0, "cpu": c1 - c0, "identities": len(identities), "assumed": len(prover.get_assumed())}))
"""

PROOFS = r"""
import json, os, sys, time
import dravik
gates = [dravik.Gate.from_name(n) for n in ("h", "cx", "t", "tdg")]
devnull = os.open(os.devnull, os.O_WRONLY)
saved_out, saved_err = os.dup(1), os.dup(2)
os.dup2(devnull, 1)  # search and proof progress
os.dup2(devnull, 2)
raw, _ = dravik.RawECCs.generate(dravik.Evaluator(3), gates, int(sys.argv[1]))
eccs = raw.simplify()
prover = dravik.IdentityProver.build_from_eccs(eccs)
assumed = set(prover.get_assumed())
times, sizes = [], []
for ident in sorted({i for i, _, _ in eccs.to_identity_circuits()} - assumed):
    t0 = time.perf_counter()
    proof = prover.export_proof(ident, 3, 100000)
    times.append(time.perf_counter() - t0)
    sizes.append(len(proof.raw))
os.dup2(saved_out, 1)
os.dup2(saved_err, 2)
print(json.dumps({"times": times, "sizes": sizes}))
"""


def child(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[5, 6])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--proof-size", type=int, default=5)
    ap.add_argument("--qubits", type=int, default=3)
    ap.add_argument("--no-proofs", action="store_true", help="skip the proof exports")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2], help="pool sizes to time (1 and 2)")
    args = ap.parse_args()

    print(f"load average {os.getloadavg()[0]:.1f}; {args.qubits} qubits")
    print("| max size | identities | assumed | CPU s, 1 thread | wall s, 1 thread | CPU s, 2 threads "
          "| wall s, 2 threads | speed-up |")
    print("|---|---|---|---|---|---|---|---|")
    for size in args.sizes:
        runs = {t: [child(BUILD, size, t, args.qubits) for _ in range(args.repeat)] for t in args.threads}
        med = {t: statistics.median(r["build"] for r in runs[t]) for t in runs}
        cpu = {t: statistics.median(r["cpu"] for r in runs[t]) for t in runs}
        first = next(iter(runs.values()))[0]

        def cell(table, t):
            return f"{table[t]:.2f}" if t in table else "-"

        ratio = f"{med[1] / med[2]:.2f}" if 1 in med and 2 in med else "-"
        print(f"| {size} | {first['identities']} | {first['assumed']} | {cell(cpu, 1)} | {cell(med, 1)} | "
              f"{cell(cpu, 2)} | {cell(med, 2)} | {ratio} |", flush=True)
    print(f"load average {os.getloadavg()[0]:.1f}")
    if args.no_proofs:
        return

    r = child(PROOFS, args.proof_size)
    times, sizes = r["times"], r["sizes"]
    print()
    print(f"export_proof(identity, 3, 100000) of the {len(times)} derived identities (max size {args.proof_size}): "
          f"median {statistics.median(times) * 1e3:.2f} ms, max {max(times) * 1e3:.2f} ms, "
          f"total {sum(times):.2f} s; proof entries median {statistics.median(sizes)}, max {max(sizes)}, "
          f"mean {statistics.mean(sizes):.1f}")


if __name__ == "__main__":
    main()
