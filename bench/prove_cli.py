#!/usr/bin/env python3
"""The `prove` commands of the command line on {h, cx, t, tdg} over 3 qubits.

For each max size (default 5 and 6): `generate --seed 1` saves the classes and
their Quartz document (swap-free), then every `prove` command runs once as its
own process, timed from outside (wall time and the child's CPU time, user plus
system over all its threads; process start and import included):
`build`, `axioms`, `check` and `proof` of one derivable pair of circuits (t on
the control of cx passes through it), `minimize` alone, with `--completeness`
and with `--complete`. The sizes of the full set, the minimal set and the
completed set follow: classes (of two or more circuits), circuits, and bytes
of the swap-free Quartz document.

    PYTHONPATH=build/python /usr/bin/python3 bench/prove_cli.py
    PYTHONPATH=build/python /usr/bin/python3 bench/prove_cli.py --sizes 5 --threads 1
"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

FIRST = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nt q[0];\ncx q[0],q[1];\nt q[0];\ncx q[0],q[1];\n'
SECOND = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nt q[0];\nt q[0];\n'


CPU = {}  # command -> CPU seconds of its process


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def dravik(*args, ok=(0,)):
    """Runs `python -m dravik ARGS` (stderr discarded); (seconds, stdout). The
    child's CPU seconds are kept in CPU under the command's words."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    t0, c0 = time.perf_counter(), cpu_of_children()
    done = subprocess.run([sys.executable, "-m", "dravik", *args], capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - t0
    CPU[" ".join(a for a in args[:2] if not a.startswith("/"))] = cpu_of_children() - c0
    if done.returncode not in ok:
        sys.exit(f"dravik {' '.join(args)} exited {done.returncode}: {done.stderr.strip()}")
    return seconds, done.stdout


def one_size(size, threads, d):
    eccs, full_json, rules = d / "eccs.bin", d / "full.json", d / "rules.prover"
    first, second = d / "first.qasm", d / "second.qasm"
    first.write_text(FIRST)
    second.write_text(SECOND)
    threads = ["--threads", str(threads)] if threads else []
    times, sizes = {}, {}
    times["generate"], _ = dravik("generate", "--gates", "h,cx,t,tdg", "--qubits", "3", "--max-size", str(size),
                                  "--seed", "1", "--save", str(eccs), "--quartz", str(full_json), "--quiet",
                                  *threads)
    times["prove build"], out = dravik("prove", "build", str(eccs), "--save", str(rules), "--json", *threads)
    built = json.loads(out)
    times["prove axioms"], _ = dravik("prove", "axioms", str(rules))
    pair = ["--qasm", str(first), str(second)]
    times["prove check"], out = dravik("prove", "check", str(rules), *pair, "--json", *threads)
    assert json.loads(out)["derivable"], out
    times["prove proof"], _ = dravik("prove", "proof", str(rules), *pair, *threads)
    times["prove minimize"], out = dravik("prove", "minimize", str(eccs), str(rules), "--save", str(d / "m.bin"),
                                          "--quartz", str(d / "m.json"), "--json", *threads)
    minimized = json.loads(out)
    cpu = {"generate": CPU["generate --gates"], "prove build": CPU["prove build"],
           "prove axioms": CPU["prove axioms"], "prove check": CPU["prove check"], "prove proof": CPU["prove proof"],
           "prove minimize": CPU["prove minimize"]}
    times["prove minimize --completeness"], out = dravik("prove", "minimize", str(eccs), str(rules),
                                                         "--completeness", "--json", *threads, ok=(0, 1))
    cpu["prove minimize --completeness"] = CPU["prove minimize"]
    measured = json.loads(out)["completeness"]
    times["prove minimize --complete"], out = dravik("prove", "minimize", str(eccs), str(rules), "--complete",
                                                     "--save", str(d / "c.bin"), "--quartz", str(d / "c.json"),
                                                     "--json", *threads)
    cpu["prove minimize --complete"] = CPU["prove minimize"]
    completed = json.loads(out)
    sizes["full"] = dict(minimized["full"], json_bytes=full_json.stat().st_size)
    sizes["minimal"] = dict(minimized["minimal"], json_bytes=minimized["outputs"]["quartz"]["bytes"])
    sizes["completed"] = {k: completed["completed"][k] for k in ("classes", "circuits")}
    sizes["completed"]["json_bytes"] = completed["outputs"]["quartz"]["bytes"]
    return {"size": size, "times": times, "cpu": cpu, "sizes": sizes, "identities": built["identities"],
            "assumptions": built["assumptions"], "build_s": built["build_s"],
            "underived_by_minimal": measured["underived"], "underived_by_length": measured["underived_by_length"],
            "added_back": completed["completed"]["added"], "provers_built": completed["completed"]["provers_built"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")], default=[5, 6])
    parser.add_argument("--threads", type=int, help="limit every command to N worker threads")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = parser.parse_args()
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes:
            d = pathlib.Path(tmp) / str(size)
            d.mkdir()
            results.append(one_size(size, args.threads, d))
    if args.json:
        print(json.dumps(results, indent=1))
        return
    print(f"seconds of the whole process (start and import included), wall / CPU; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'command':<32}" + "".join(f"{'size ' + str(r['size']):>16}" for r in results))
    for command in results[0]["times"]:
        print(f"{command:<32}" + "".join(f"{r['times'][command]:>8.2f}{r['cpu'][command]:>8.2f}" for r in results))
    print()
    print(f"{'set':<12}{'size':>5}{'classes':>9}{'circuits':>10}{'JSON bytes':>12}")
    for r in results:
        for name, s in r["sizes"].items():
            print(f"{name:<12}{r['size']:>5}{s['classes']:>9}{s['circuits']:>10}{s['json_bytes']:>12}")
    print()
    for r in results:
        print(f"size {r['size']}: {r['identities']} identities, {r['assumptions']} assumed; the minimal set's prover "
              f"leaves {r['underived_by_minimal']} underived {r['underived_by_length']}; --complete adds back "
              f"{r['added_back']} circuits, {r['provers_built']} provers built")


if __name__ == "__main__":
    main()
