#!/usr/bin/env python3
"""Times `python -m dravik generate` on a gate set with symbolic angles, by
default Nam's {h, x, cx, rz(θ)} with 2 symbols (θ0, θ1, θ0+θ1) on 3 qubits.

Each configuration runs as its own process under `/usr/bin/time -v`, the
whole process measured (interpreter start, search, simplification, writing
the save file): CPU time (user + system), wall time and peak resident memory,
beside the number of classes and the search counters.

    PYTHONPATH=build/python /usr/bin/python3 bench/symbolic.py            # max sizes 5 and 6
    PYTHONPATH=build/python /usr/bin/python3 bench/symbolic.py 5 6 7      # chosen max sizes
    ... --gates rz,sx,x,cx --params 2 --qubits 3 --param-uses 1 --repeat 3
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile


def parse_time_v(text):
    user = float(re.search(r"User time \(seconds\): (\S+)", text)[1])
    system = float(re.search(r"System time \(seconds\): (\S+)", text)[1])
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text)[1]
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)[1])
    return user + system, seconds, peak_kib


def parse_summary(stdout):
    lines = stdout.split("summary:\n", 1)[1].splitlines()
    return {line[:15].strip(): line[15:].strip() for line in lines}


def run(args, max_size, save_dir):
    cmd = ["/usr/bin/time", "-v", sys.executable, "-m", "dravik", "generate", "--gates", args.gates,
           "--params", str(args.params), "--qubits", str(args.qubits), "--max-size", str(max_size),
           "--seed", str(args.seed), "--quiet", "--save", os.path.join(save_dir, f"eccs_{max_size}.bin")]
    if args.param_uses:
        cmd += ["--param-uses", str(args.param_uses)]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{r.stderr}")
    return (*parse_time_v(r.stderr), parse_summary(r.stdout))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("sizes", nargs="*", type=int, help="max sizes (default: 5 6)")
    ap.add_argument("--gates", default="h,x,cx,rz")
    ap.add_argument("--params", type=int, default=2)
    ap.add_argument("--qubits", type=int, default=3)
    ap.add_argument("--param-uses", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=1, help="runs per size; the median is shown")
    args = ap.parse_args()
    sizes = args.sizes or [5, 6]
    print(f"gates {args.gates}, {args.params} symbols, {args.qubits} qubits, symbol uses "
          f"{args.param_uses or 'unlimited'}, seed {args.seed}; load average {os.getloadavg()[0]:.1f}")
    print(f"{'size':>4} {'CPU s':>7} {'wall s':>7} {'peak MiB':>9} {'classes':>9} {'>= 2':>6} "
          f"{'explored':>9} {'evaluated':>10}")
    with tempfile.TemporaryDirectory() as d:
        for n in sizes:
            runs = [run(args, n, d) for _ in range(args.repeat)]
            cpu = statistics.median(r[0] for r in runs)
            wall = statistics.median(r[1] for r in runs)
            peak = max(r[2] for r in runs) / 1024
            s = runs[0][3]
            print(f"{n:>4} {cpu:>7.2f} {wall:>7.2f} {peak:>9.1f} {s['classes']:>9} {s['classes >= 2']:>6} "
                  f"{s['explored']:>9} {s['evaluated']:>10}", flush=True)


if __name__ == "__main__":
    main()
