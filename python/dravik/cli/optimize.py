"""`dravik optimize`: a user's circuit made cheaper with the rules of an ECCs file."""
import argparse
import math

from .common import (EXIT_FAILED, EXIT_INTERRUPTED, EXIT_OK, MAX_SEED, Failure, InputError, Outputs, Summary,
                     _count, _one_line, _path, _readable, _subcommand, add_resources, read_eccs)
from .progress import Progress, _clock, _progress_mode

COSTS = ("gates", "cx", "t")


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of seconds, got {text!r}") from None
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"must be a finite number of seconds, not negative, got {text!r}")
    return value


def add_optimize(sub, common):
    p = _subcommand(
        sub, common, "optimize", "make an OpenQASM circuit cheaper with the rules of an ECCs file",
        "Read a circuit in OpenQASM 2.0 (the subset dravik reads: any number of qreg declarations, gates of "
        "one or two qubits) and rewrite it with the classes of an ECCs file: two circuits of one class with "
        "the same trailing permutation replace each other wherever one of them appears as a convex "
        "subcircuit, on any qubits. A greedy pass applies every rewrite that lowers the cost; a search then "
        "also steps through equal and slightly costlier circuits until the time is up. Gates outside the "
        "rules' gate set stay where they are and block rewrites across them.\n\n"
        "Costs: 'gates' (default) counts gates; 'cx' counts two-qubit gates first, then gates; 't' counts T "
        "and T-dagger first, then gates. With --allow-relabel, class members with different permutations "
        "replace each other too, and the wires after them are relabelled: the output then states its final "
        "qubit order in a comment line (and the JSON summary in 'qubit_order').\n\n"
        "Before the output is written, the result is compared with the input by state-vector simulation on "
        "a random state (up to 24 qubits; the summary says when a circuit is too wide to check). The output "
        "replaces OUT in one step. Ctrl-C stops the search and writes the best circuit found so far (exit "
        "status 130). On a terminal, progress is one line on standard error.",
        "  dravik generate --gates h,x,cx,t,tdg --qubits 3 --max-size 6 --seed 1 --save rules.bin\n"
        "  dravik optimize tof_3.qasm --rules rules.bin -o tof_3.opt.qasm --time 10",
    )
    p.add_argument("file", metavar="IN", type=_path, help="the circuit, in OpenQASM 2.0")
    p.add_argument("--rules", metavar="ECCS", type=_path, required=True,
                   help="an ECCs file ('dravik generate --save' writes those)")
    p.add_argument("-o", "--output", metavar="OUT", type=_path, help="write the optimised circuit there")
    p.add_argument("--time", metavar="S", type=_seconds, default=10.0,
                   help="seconds of optimisation, greedy pass included (default 10; checked between rounds of the search); "
                        "reading, the check and writing come on top")
    p.add_argument("--seed", metavar="N", type=_count(0, MAX_SEED),
                   help="seed of the search, for a repeatable run (default: drawn, and reported)")
    p.add_argument("--cost", choices=COSTS, default="gates", help="what to lower (default: gates)")
    p.add_argument("--allow-relabel", action="store_true",
                   help="also use rewrites that relabel the wires after them; the output states its final "
                        "qubit order")
    p.add_argument("--progress", choices=["auto", "live", "none"], default="auto",
                   help="progress on standard error: 'live' keeps one line up to date, 'none' shows nothing; "
                        "'auto' (default) is 'live' on a terminal")
    p.add_argument("--quiet", dest="progress", action="store_const", const="none",
                   help="show no progress (the same as --progress none)")
    p.add_argument("--threads", type=_count(1), metavar="N", help="use at most N processors")
    return p


def read_wide_qasm(dravik, path):
    """The circuit of an OpenQASM 2.0 file of any width; InputError naming the
    line of anything outside the subset dravik reads."""
    _readable(path, "an OpenQASM file")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise InputError(f"cannot read {path!r}: {exc.strerror or exc}") from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise InputError(f"{path!r} is not an OpenQASM file (not UTF-8 text)") from None
    try:
        return dravik.WideCirc.from_qasm(text)
    except (ValueError, dravik.InternalError) as exc:
        raise InputError(f"{path!r}, {_one_line(exc)}") from None


def _cost_text(cost, kind):
    if kind == "cx":
        return f"{cost[0]} two-qubit, {cost[1]} gates"
    if kind == "t":
        return f"{cost[0]} T, {cost[1]} gates"
    return f"{cost} gates"


def _counts_text(c):
    return f"{c['gates']} gates, {c['two_qubit']} two-qubit, {c['t']} T"


def _order_comment(circuit, order):
    names = [f"{r}[{i}]" for r, size in circuit.registers for i in range(size)]
    moved = " ".join(f"{names[x]}->{names[w]}" for x, w in enumerate(order) if x != w)
    return f"final qubit order: the input's qubit -> the wire that holds it at the end: {moved}"


def run_optimize(args, ctx, dravik):
    outputs = Outputs()
    outputs.add("-o", args.output, "circuit", "output")
    outputs.check(inputs=[("IN", args.file), ("--rules", args.rules)])
    circuit = read_wide_qasm(dravik, args.file)
    eccs, _ = read_eccs(dravik, args.rules)
    ctx.progress = progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    progress.phase("indexing the rules")
    try:
        optimizer = dravik.Optimizer(eccs, cost=args.cost, allow_relabel=args.allow_relabel)
    except (ValueError, dravik.InternalError) as exc:
        raise InputError(f"cannot use {args.rules!r} as rules: {_one_line(exc)}") from None

    def hook(info):
        progress.step(f"optimizing: best {_cost_text(info['best_cost'], args.cost)}, "
                      f"candidates {info['candidates']:,}, rules applied {info['rules_applied']:,}, "
                      f"{_clock(info['elapsed'])}/{_clock(args.time)}")

    try:
        result = optimizer.optimize(circuit, time_limit=args.time, seed=args.seed,
                                    progress=hook if progress.mode == "live" else None)
    except dravik.InternalError as exc:
        raise Failure(f"optimizing failed, nothing written: {_one_line(exc)}") from None

    order = result.qubit_order
    comment = f"optimized by dravik: {_cost_text(result.initial_cost, args.cost)} -> " \
              f"{_cost_text(result.final_cost, args.cost)}"
    if order is not None:
        comment += "\n" + _order_comment(circuit, order)
    status = EXIT_INTERRUPTED if result.interrupted else EXIT_OK
    if not outputs.write(ctx, {"circuit": lambda path: result.circuit.save_qasm(path, comment)}):
        status = EXIT_FAILED

    s = Summary("optimize")
    s.add("file", args.file, "file")
    s.add("rules", args.rules, "rules", f"{args.rules} ({optimizer.nrules} rules on {', '.join(optimizer.gate_set)})")
    s.add("qubits", circuit.nqubits, "qubits")
    s.add("cost_model", args.cost, "cost model")
    s.add("initial", result.initial_counts, "initial", _counts_text(result.initial_counts))
    s.add("final", result.final_counts, "final", _counts_text(result.final_counts))
    s.add("initial_cost", result.initial_cost)
    s.add("final_cost", result.final_cost)
    s.add("time_to_best_s", round(result.time_to_best, 3), "time to best", f"{result.time_to_best:.2f} s")
    s.add("candidates", result.candidates, "candidates", f"{result.candidates:,}")
    s.add("rules_applied", result.rules_applied, "rules applied", f"{result.rules_applied:,}")
    s.add("blocked", result.blocked, "blocked",
          f"{result.blocked} gates outside the rules' gate set (left in place)")
    checked = {"passed": "passed (state vector of a random state)",
               "skipped": f"skipped: {circuit.nqubits} qubits, above the 24 that can be simulated",
               "off": "off"}[result.checked]
    s.add("checked", result.checked, "checked", checked)
    s.add("qubit_order", order, "qubit order" if order is not None else None,
          None if order is None else _order_comment(circuit, order).split(": ", 1)[1])
    s.add("seed", result.seed, "seed")
    s.add("history", [[round(t, 4), c] for t, c in result.history])
    s.add("interrupted", result.interrupted, "interrupted" if result.interrupted else None,
          "yes: the best circuit found so far")
    outputs.report(s)
    add_resources(s, ctx)
    s.add("status", status)
    ctx.emit(s.data, s.text("summary"))
    return status
