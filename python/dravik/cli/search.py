"""The search: `dravik generate`."""
import os
import time

from .common import (DEFAULT_PARAMS, EXIT_FAILED, EXIT_OK, MAX_PARAMS, MAX_QUBITS, MAX_SEED, SYMBOLIC_KINDS,
                     Outputs, Summary, UsageError, _count, _gate_list, _path, _subcommand, add_resources, eccs_saver,
                     lookup_gates, search_gate_set)
from .files import add_quartz_options, quartz_writer
from .progress import Progress, _progress_mode

def add_generate(sub, common):
    gen = _subcommand(
        sub, common, "generate", "search equivalence classes of circuits over a gate set",
        "Enumerate every circuit over the gate set up to --max-size instructions on --qubits qubits, breadth "
        "first, and group circuits that agree up to global phase and qubit relabelling into equivalence classes "
        "(ECCs). Adjoints of the given gates are added to the set automatically; a gate named twice counts once. "
        "Output paths are checked before the search starts.\n\n"
        "On a terminal, progress is one line on standard error that keeps itself up to date; otherwise nothing "
        "is shown unless --progress asks for it. A summary (or, with --json, one JSON object) follows on "
        "standard output. The same --seed with the same gates and sizes writes byte-identical files, whatever "
        "the number of threads.",
        "  dravik generate --gates h,cx,t,tdg --qubits 3 --max-size 4 \\\n"
        "      --quartz eccs.json --save eccs.bin\n"
        "  dravik generate --gates h,x,cx,rz --params 2 --qubits 3 --max-size 5 --save nam.bin",
    )
    gen.add_argument(
        "--gates", required=True, type=_gate_list, metavar="NAMES",
        help="comma-separated display names of gates in the gate table, e.g. h,cx,t,tdg or "
             "h,rz(pi/3), and symbolic gates by kind: rz, rx, ry, p or u1 stands for that gate with each "
             "symbol θ0, θ1, ... and each sum of two symbols as its angle (see --params); the classes then "
             "hold for every value of the symbols. 'dravik gates' lists them (required)")
    gen.add_argument(
        "--qubits", required=True, type=_count(1, MAX_QUBITS), metavar="N",
        help=f"number of qubits of every circuit, 1 to {MAX_QUBITS} (required)")
    gen.add_argument(
        "--max-size", required=True, type=_count(0), metavar="N",
        help="largest number of instructions in a circuit; circuits of one instruction are always "
             "enumerated (required)")
    gen.add_argument(
        "--params", type=_count(1, MAX_PARAMS), metavar="N",
        help=f"number of angle symbols of the symbolic gates, 1 to {MAX_PARAMS} (default {DEFAULT_PARAMS}: "
             f"θ0, θ1 and θ0+θ1, the smallest set that has the merging rule rz(θ0) rz(θ1) = rz(θ0+θ1); "
             f"needs a symbolic gate in --gates)")
    gen.add_argument(
        "--param-uses", type=_count(1), metavar="N",
        help="at most N gates of one circuit may use any one symbol (default: no limit, which keeps rules "
             "such as x rz(θ0) x rz(θ0) = 1 and costs little: see the README)")
    kind = gen.add_mutually_exclusive_group()
    kind.add_argument(
        "--naive", action="store_true",
        help="use the exhaustive baseline search without the qubit-relabelling reduction (slower; "
             "for comparison)")
    kind.add_argument(
        "--cross-check", action="store_true",
        help="re-file every class under a second, independent evaluator (seeded from --seed when given) "
             "and check that the classes of each map can be derived in the other; a failure makes the "
             "exit status 1 (not with --naive, whose classes are not keyed by the evaluator)")
    gen.add_argument(
        "--check", action="store_true",
        help="re-check every class on fresh random states and report the classes that fail; "
             "failures make the exit status 1")
    add_quartz_options(gen, "FILE")
    gen.add_argument(
        "--save", metavar="FILE", type=_path,
        help="save all classes in the compact binary format (read it with 'dravik show' or "
             "dravik.ECCs.from_postcard)")
    gen.add_argument(
        "--seed", type=_count(0, MAX_SEED), metavar="N",
        help="seed of the random states that decide the classes, 0 to 2**64-1; the same seed, gates and "
             "sizes give byte-identical files (default: a fresh seed, shown in the summary)")
    gen.add_argument(
        "--progress", choices=["auto", "live", "lines", "none"], default="auto",
        help="how to show search progress on standard error: 'live' keeps one line up to date, 'lines' "
             "prints the search's own progress lines, 'none' shows nothing; 'auto' (default) is 'live' on a "
             "terminal and 'none' otherwise")
    gen.add_argument(
        "--quiet", dest="progress", action="store_const", const="none",
        help="show no progress (the same as --progress none)")
    gen.add_argument(
        "--threads", type=_count(1), metavar="N",
        help="evaluate on at most N worker threads (default: every processor this process may run on); "
             "results are identical for every N")
    return gen


def cross_check(dravik, raw, evaluator, qubits, seed):
    """Re-files `raw` under a second evaluator (seeded with `seed`) and checks
    that the classes of each map can be derived in the other.

    Returns (failure message or None, seconds re-filing, seconds checking).
    """
    marks = [time.perf_counter()]
    message = None
    try:
        second = dravik.Evaluator(qubits, seed=seed)
        switched = raw.switch_evaluator(second)
        marks.append(time.perf_counter())
        switched.check_identity_subset(raw, evaluator)
        raw.check_identity_subset(switched, second)
    except dravik.InternalError as exc:
        message = str(exc)
    marks.append(time.perf_counter())
    switch_s = marks[1] - marks[0]
    return message, switch_s, marks[-1] - marks[0] - switch_s


def run_generate(args, ctx, dravik):
    symbolic = [n for n in args.gates if n in SYMBOLIC_KINDS]
    if not symbolic and (args.params is not None or args.param_uses is not None):
        option = "--params" if args.params is not None else "--param-uses"
        raise UsageError(f"{option} needs a symbolic gate in --gates ({', '.join(SYMBOLIC_KINDS)})")
    params = DEFAULT_PARAMS if args.params is None else args.params
    gates = lookup_gates(dravik, args.gates, params=params)
    for g in gates:
        if g.nqargs > args.qubits:
            raise UsageError(f"gate {str(g)!r} acts on {g.nqargs} qubits, more than --qubits {args.qubits}")
    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs --quartz FILE")
    outputs = Outputs()
    outputs.add("--quartz", args.quartz, "quartz", "quartz")
    outputs.add("--save", args.save, "save", "saved")
    outputs.check()

    seed = int.from_bytes(os.urandom(8), "little") if args.seed is None else args.seed
    evaluator = dravik.Evaluator(args.qubits, seed=seed)
    search = dravik.RawECCs.generate_naive if args.naive else dravik.RawECCs.generate
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    with ctx.progress.search(args.max_size) as hook:
        raw, counters = search(evaluator, gates, args.max_size, progress=hook, max_param_uses=args.param_uses)
    crossed = None
    if args.cross_check:
        ctx.progress.phase("cross-checking")
        # A second seed that follows from the first keeps seeded runs reproducible.
        seed2 = (seed * 6364136223846793005 + 1442695040888963407) % 2**64
        crossed = (seed2, *cross_check(dravik, raw, evaluator, args.qubits, seed2))
    ctx.progress.phase("simplifying")
    eccs = raw.simplify()
    ctx.retain(eccs)
    del raw

    status = EXIT_OK
    if crossed and crossed[1] is not None:
        ctx.message(f"cross-check failed (second evaluator seed {crossed[0]}): {crossed[1]}")
        status = EXIT_FAILED
    failing = None
    if args.check:
        ctx.progress.phase("checking")
        failing = eccs.check()
        for ecc in failing:
            ctx.message(f"check failed: {ecc}")
        if failing:
            status = EXIT_FAILED

    gate_set = {str(g) for g in search_gate_set(gates)}
    writers = {"quartz": quartz_writer(ctx, eccs, args.quartz_swaps, gate_set), "save": eccs_saver(eccs)}
    if not outputs.write(ctx, writers):
        status = EXIT_FAILED

    s = Summary("generate")
    s.add("gates", [str(g) for g in search_gate_set(gates)], "gates",
          ", ".join(str(g) for g in search_gate_set(gates)))
    s.add("qubits", args.qubits, "qubits")
    if eccs.nparams:
        s.add("params", eccs.nparams, "symbols", ", ".join(f"θ{j}" for j in range(eccs.nparams)))
        s.add("param_uses", args.param_uses, "symbol uses",
              "no limit" if args.param_uses is None else f"at most {args.param_uses} per circuit")
    s.add("max_size", args.max_size, "max size")
    s.add("search", "naive" if args.naive else "optimized", "search")
    s.add("threads", len(os.sched_getaffinity(0)), "threads")
    s.add("seed", seed, "seed")
    # Counted natively (the classes of two or more are few: copied, not listed).
    rules = eccs.filter_single()
    circuits, multi, circuits_multi = eccs.circuit_count(), len(rules), rules.circuit_count()
    del rules
    s.add("classes", len(eccs), "classes", f"{len(eccs):,} ({multi:,} of two or more circuits)")
    s.add("classes_multi", multi)
    s.add("circuits", circuits, "circuits", f"{circuits:,} ({circuits_multi:,} in classes of two or more)")
    s.add("circuits_multi", circuits_multi)
    s.add("explored", counters[0], "explored")
    s.add("evaluated", counters[1], "evaluated")
    s.add("insertions", counters[2], "insertions")
    if failing is not None:
        s.add("check_failing", len(failing), "check", f"{len(failing)} failing classes")
    if crossed:
        seed2, message, switch_s, check_s = crossed
        result = {"passed": message is None, "seed": seed2, "switch_s": round(switch_s, 3),
                  "check_s": round(check_s, 3)}
        if message is not None:
            result["error"] = message
        s.add("cross_check", result, "cross-check",
              f"{'passed' if message is None else 'failed'} (switch {switch_s:.2f} s, subset checks "
              f"{check_s:.2f} s)")
    outputs.report(s)
    add_resources(s, ctx)
    s.add("status", status)
    ctx.emit(s.data, s.text("summary"))
    return status
