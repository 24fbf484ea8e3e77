#!/usr/bin/env python3
"""Times `dravik optimize` on the 16 Clifford+T benchmark circuits and on wide inputs.

Rules: `dravik generate --gates h,x,cx,t,tdg --qubits 3 --max-size 6 --seed 1`. Every circuit is
optimised by the command line in its own process (`--time S`, default 10, `--seed 1`, all allowed
processors) under `/usr/bin/time -v`; the table gives the final gate count beside the baseline of
../shared/benchmarks/README.md (Quartz's optimiser, 30 s per circuit), the time to the best result,
the wall time of the whole command (reading, greedy pass, search, check, writing) and its peak memory.
The wide inputs are adder_8 (24 qubits, 900 gates) and a generated circuit of 100,000 gates on 400
qubits (random h, x, cx, t, tdg, seed 1). Load averages are printed before and after: the machine is
shared.

    PYTHONPATH=build/python /usr/bin/python3 bench/optimize.py [--time 10] [--only tof_3 ...] [--no-wide]
        [--benchmarks ../shared/benchmarks/clifford_t] [--out bench/optimize.md]
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

# Baseline gate counts: Quartz's optimiser, 30 s per circuit (../shared/benchmarks/README.md):
# initial, with Quartz's own rules, with dravik's rules, best of all runs.
BASELINE = {
    "adder_8": (900, 900, 900, 900), "barenco_tof_10": (450, 450, 448, 448),
    "barenco_tof_3": (58, 58, 51, 43), "barenco_tof_4": (114, 114, 108, 106),
    "barenco_tof_5": (170, 170, 166, 166), "csla_mux_3": (170, 166, 164, 162),
    "gf2^4_mult": (225, 225, 217, 217), "gf2^5_mult": (347, 347, 339, 339),
    "mod5_4": (63, 62, 60, 48), "qcla_com_7": (443, 441, 439, 439),
    "rc_adder_6": (200, 200, 200, 200), "tof_10": (255, 255, 253, 253),
    "tof_3": (45, 45, 35, 35), "tof_4": (75, 75, 68, 63),
    "tof_5": (105, 105, 97, 97), "vbe_adder_3": (150, 150, 146, 142),
}
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCH = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "benchmarks", "clifford_t"))


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def dravik(*args):
    return [sys.executable, "-m", "dravik", *args]


def run_timed(cmd):
    r = subprocess.run(["/usr/bin/time", "-v", *cmd], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr[-2000:]}")
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)[1])
    user = float(re.search(r"User time \(seconds\): (\S+)", r.stderr)[1])
    system = float(re.search(r"System time \(seconds\): (\S+)", r.stderr)[1])
    return r.stdout, peak_kib / 1024, user + system


def optimize(path, rules, out, seconds, extra=()):
    cmd = dravik("optimize", path, "--rules", rules, "-o", out, "--time", str(seconds), "--seed", "1",
                 "--json", "--quiet", *extra)
    start = time.perf_counter()
    stdout, peak, cpu = run_timed(cmd)
    wall = time.perf_counter() - start
    return json.loads(stdout), wall, peak, cpu


def wide_circuit(path, gates=100_000, qubits=400, seed=1):
    rng = random.Random(seed)
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{qubits}];"]
    for _ in range(gates):
        g = rng.choice(["h", "x", "cx", "cx", "t", "tdg"])
        if g == "cx":
            a = rng.randrange(qubits)
            b = (a + rng.randrange(1, 8)) % qubits  # mostly near neighbours, as in arithmetic circuits
            lines.append(f"cx q[{a}],q[{b}];")
        else:
            lines.append(f"{g} q[{rng.randrange(qubits)}];")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--time", type=float, default=10.0, help="seconds of search per circuit (default 10)")
    ap.add_argument("--only", nargs="*", help="circuit names (default: all 16)")
    ap.add_argument("--no-wide", action="store_true", help="leave out the wide inputs")
    ap.add_argument("--benchmarks", default=DEFAULT_BENCH, help="folder of the Clifford+T circuits")
    ap.add_argument("--out", help="also write the table (Markdown) to this file")
    ap.add_argument("--extra", nargs=argparse.REMAINDER, default=[], help="more options for dravik optimize")
    args = ap.parse_args()
    names = args.only or sorted(BASELINE)
    lines = [f"load average before: {load()} ({len(os.sched_getaffinity(0))} processors)"]
    print(lines[0], flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        rules = os.path.join(tmp, "rules.bin")
        t0 = time.perf_counter()
        subprocess.run(dravik("generate", "--gates", "h,x,cx,t,tdg", "--qubits", "3", "--max-size", "6",
                              "--seed", "1", "--save", rules, "--quiet"), check=True, capture_output=True)
        lines.append(f"rules: generate --gates h,x,cx,t,tdg --qubits 3 --max-size 6 --seed 1 "
                     f"({time.perf_counter() - t0:.1f} s)")
        print(lines[-1], flush=True)
        table = ["| circuit | initial | Quartz best | dravik | vs best | time to best (s) | wall (s) | "
                 "CPU (s) | peak MiB |", "|---|---|---|---|---|---|---|---|---|"]
        total = [0, 0, 0]
        total_wall = 0.0
        for name in names:
            path = os.path.join(args.benchmarks, name + ".qasm")
            s, wall, peak, cpu = optimize(path, rules, os.path.join(tmp, name + ".opt.qasm"), args.time,
                                          args.extra)
            init, best = BASELINE[name][0], BASELINE[name][3]
            final = s["final"]["gates"]
            total[0] += init
            total[1] += best
            total[2] += final
            total_wall += wall
            row = (f"| {name} | {init} | {best} | {final} | {final - best:+d} | {s['time_to_best_s']:.2f} | "
                   f"{wall:.1f} | {cpu:.1f} | {peak:.0f} |")
            table.append(row)
            print(row, flush=True)
        if len(names) > 1:
            table.append(f"| total | {total[0]} | {total[1]} | {total[2]} | "
                         f"{100 * (total[2] - total[1]) / total[1]:+.1f}% | | {total_wall:.0f} | | |")
            print(table[-1], flush=True)
        lines += table
        if not args.no_wide:
            wide = os.path.join(tmp, "wide_100k.qasm")
            wide_circuit(wide)
            lines.append("")
            lines.append("| wide input | qubits | initial gates | final gates | checked | wall (s) | peak MiB |")
            lines.append("|---|---|---|---|---|---|---|")
            for label, path in (("adder_8", os.path.join(args.benchmarks, "adder_8.qasm")),
                                ("generated 100,000 gates", wide)):
                s, wall, peak, cpu = optimize(path, rules, os.path.join(tmp, "wide.opt.qasm"), args.time,
                                              args.extra)
                lines.append(f"| {label} | {s['qubits']} | {s['initial']['gates']} | {s['final']['gates']} | "
                             f"{s['checked']} | {wall:.1f} | {peak:.0f} |")
                print(lines[-1], flush=True)
    lines.append(f"load average after: {load()}")
    print(lines[-1])
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
