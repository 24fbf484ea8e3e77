#!/usr/bin/env python3
"""What the command line costs beside the work: processor time of whole
`python -m dravik` processes against the same search run in process.

For {h, cx, t, tdg} on 3 qubits at each max size (default 6 and 7):
- in process: `RawECCs.generate` then `simplify`, timed with the process's
  own CPU clock (user + system) in a fresh interpreter, imports excluded;
- `generate`: the whole process (interpreter start, import, search,
  summary), from the children's resource usage;
- `generate --save --quartz`: the same, writing both files;
- `show` and `convert --quartz` of the saved file, and `show` and
  `convert --save` of the Quartz document (`--quartz-swaps`, so it holds every
  class): these must not cost more than generating the set again.

Median of --repeat runs (default 5), CPU seconds, with the load average. The
package's modules are compiled first and the children may write bytecode, as
in an installed package (PYTHONDONTWRITEBYTECODE would make every run compile
the command line again).

    PYTHONPATH=build/python /usr/bin/python3 bench/cli_overhead.py [--sizes 6,7] [--repeat 5]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

GATES = "h,cx,t,tdg"
IN_PROCESS = """
import os, sys, time
import dravik
gates = [dravik.Gate.from_name(n) for n in "h,cx,t,tdg".split(",")]
ev = dravik.Evaluator(3, seed=1)
saved, null = os.dup(1), os.open(os.devnull, os.O_WRONLY)
os.dup2(null, 1)  # the search's progress lines go nowhere, as with --quiet
start = time.process_time()
raw, _ = dravik.RawECCs.generate(ev, gates, int(sys.argv[1]))
eccs = raw.simplify()
spent = time.process_time() - start
os.dup2(saved, 1)
print(spent)
"""


ENV = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}


def cpu_of(cmd):
    """CPU seconds (user + system) of one child process running `cmd`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(cmd, capture_output=True, text=True, env=ENV)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{r.stderr}")
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, r.stdout


def dravik(*args):
    return [sys.executable, "-m", "dravik", *args]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="6,7", help="max sizes, comma-separated (default 6,7)")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    import dravik as package

    subprocess.run([sys.executable, "-m", "compileall", "-q", os.path.dirname(package.__file__)], check=True, env=ENV)
    print(f"gates {GATES}, 3 qubits, median of {args.repeat}, CPU seconds; load average "
          f"{', '.join(f'{x:.1f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as tmp:
        for size in (int(s) for s in args.sizes.split(",")):
            b, q = os.path.join(tmp, f"e{size}.bin"), os.path.join(tmp, f"q{size}.json")
            gen = ["generate", "--gates", GATES, "--qubits", "3", "--max-size", str(size), "--seed", "1", "--quiet"]
            runs = {
                "in process: generate + simplify": lambda: float(
                    cpu_of([sys.executable, "-c", IN_PROCESS, str(size)])[1]),
                "generate": lambda: cpu_of(dravik(*gen))[0],
                "generate --save --quartz-swaps": lambda: cpu_of(
                    dravik(*gen, "--save", b, "--quartz", q, "--quartz-swaps"))[0],
                "show ECCs file": lambda: cpu_of(dravik("show", b))[0],
                "convert ECCs file --quartz": lambda: cpu_of(
                    dravik("convert", b, "--quartz", os.path.join(tmp, "c.json")))[0],
                "show Quartz document": lambda: cpu_of(dravik("show", q))[0],
                "convert Quartz document --save": lambda: cpu_of(
                    dravik("convert", q, "--save", os.path.join(tmp, "c.bin")))[0],
            }
            print(f"max size {size}:")
            medians = {}
            for name, run in runs.items():
                medians[name] = statistics.median(run() for _ in range(args.repeat))
                print(f"  {name:<34} {medians[name]:7.3f}", flush=True)
            ratio = medians["generate"] / medians["in process: generate + simplify"]
            print(f"  whole-process generate / in process: {ratio:.2f}")


if __name__ == "__main__":
    main()
