"""Command line of dravik: `dravik --help`, or `python -m dravik --help`.

    dravik generate --gates h,cx,t,tdg --qubits 3 --max-size 4 --quartz eccs.json --save eccs.bin
    dravik show eccs.bin --min-size 2
    dravik convert eccs.bin --quartz eccs.json
    dravik gates

Each subcommand is a pair of functions: `add_NAME(sub, common)` declares its
parser and `run_NAME(args, ctx, dravik)` does the work and returns the exit
status. They share the helpers below: `Outputs` (output paths checked before
the work starts, every file attempted at the end), `Summary` (aligned rows or,
with --json, one JSON object) and `Progress` (the search's progress on
standard error). A new subcommand adds its pair and one line to COMMANDS.
"""
import argparse
import collections
import contextlib
import ctypes
import json
import os
import resource
import secrets
import sys
import textwrap
import time

# Gate names the Quartz ECC-set loader knows without parameters; any other
# name in an export is misread there.
QUARTZ_GATE_NAMES = frozenset(
    ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "cx", "cz", "swap", "sx", "sxdg", "ch", "ccx", "ccz"]
)

MAX_QUBITS = 8  # the evaluator handles up to eight qubits
MAX_WORD = 2 ** (8 * ctypes.sizeof(ctypes.c_size_t)) - 1  # the largest size the native code takes
MAX_SEED = 2**64 - 1

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130

EXIT_STATUS_HELP = textwrap.fill(
    "exit status: 0 on success, 1 when the work fails (a file cannot be read or written, --check finds "
    "failing classes, --cross-check fails, standard output is closed early), 2 on a usage error, 130 when "
    "interrupted (Ctrl-C)."
)

PROVE_STATUS_HELP = textwrap.fill(
    "exit status: 0 on success ('check': the circuits are equal by the rules), 1 when the work fails or the "
    "answer is no ('check', 'proof': not derivable within the limits, or the circuits differ), 2 on a usage "
    "error (also a missing input file, a file of the wrong kind, an OpenQASM file outside the subset dravik "
    "reads), 130 when interrupted (Ctrl-C)."
)

BUILTIN_GATE_NAMES = ["i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap",
                      "t1/2", "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)",
                      "rz(-pi/16)"]


class UsageError(Exception):
    """A usage error found after parsing; reported like argparse's own, exit status 2."""


class Failure(Exception):
    """The command cannot go on; reported on one line, exit status 1."""


# ------------------------------------------------------------------ parsing


class _Parser(argparse.ArgumentParser):
    """Reports usage errors on one line and exits with status 2."""

    def error(self, message):
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message} (see --help)\n")


def _count(lo, hi=MAX_WORD):
    """An integer argument in lo..hi; hi defaults to the machine's word."""

    def parse(text):
        try:
            value = int(text, 10)
        except ValueError:
            if text.strip().lstrip("+-").isdigit():  # more digits than Python converts
                raise argparse.ArgumentTypeError(f"must be at most {hi}, got {len(text.strip())} digits") from None
            raise argparse.ArgumentTypeError(f"must be an integer, got {text!r}") from None
        if lo <= value <= hi:
            return value
        if hi == MAX_WORD:
            bound = f"at least {lo}" if value < lo else f"at most {hi}"
        else:
            bound = f"between {lo} and {hi}"
        raise argparse.ArgumentTypeError(f"must be {bound}, got {value}")

    return parse


def _path(text):
    if not text:
        raise argparse.ArgumentTypeError("empty path")
    return text


def split_gate_list(text):
    """Splits "h,cx,rz(pi/3)" at commas outside parentheses."""
    names, depth, cur = [], 0, []
    for ch in text:
        if ch == "," and depth == 0:
            names.append("".join(cur).strip())
            cur = []
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur.append(ch)
    names.append("".join(cur).strip())
    return names


def _gate_list(text):
    names = split_gate_list(text)
    if any(not n for n in names):
        raise argparse.ArgumentTypeError(f"empty gate name in {text!r}")
    return names


class _VersionAction(argparse.Action):
    """--version: the package is imported only when asked, so --help needs no native module."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        import dravik

        sys.stdout.write(f"dravik {dravik.__version__}\n")
        parser.exit(EXIT_OK)


def _subcommand(sub, common, name, summary, description, example, status_help=EXIT_STATUS_HELP):
    return sub.add_parser(
        name, parents=[common], help=summary,
        description="\n\n".join(textwrap.fill(p) for p in description.split("\n\n")),
        epilog=f"example:\n{example}\n\n{status_help}",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )


# ---------------------------------------------------------------- context


class Context:
    """What every subcommand writes to: its streams, its name in messages, and
    the progress display, which is cleared before anything else is written."""

    def __init__(self, prog, out, err, as_json):
        self.prog, self.out, self.err, self.as_json = prog, out, err, as_json
        self.start = time.perf_counter()
        self.progress = Progress(err, "none", self.start)

    def message(self, text):
        """One line on standard error (warnings, check failures, errors)."""
        self.progress.clear()
        self.err.write(text + "\n")
        self.err.flush()

    def emit(self, data, text):
        """The command's result: `text`, or `data` as one JSON object with --json."""
        self.progress.clear()
        self.out.write(json.dumps(data) + "\n" if self.as_json else text)
        self.out.flush()


class Summary:
    """Labelled results: aligned rows for people, a JSON object for programs."""

    def __init__(self, command):
        self.data = {"command": command}
        self.rows = []

    def add(self, key, value, label=None, text=None):
        """Records `value` under `key`; with a label it is also a text row."""
        self.data[key] = value
        if label is not None:
            self.rows.append((label, str(value) if text is None else text))

    def text(self, title=None):
        lines = [f"{title}:"] if title else []
        indent = "  " if title else ""
        lines += [f"{indent}{label:<13} {value}" for label, value in self.rows]
        return "\n".join(lines) + "\n"


def add_resources(summary, ctx):
    """Wall time and peak memory, the last rows of a summary."""
    wall = time.perf_counter() - ctx.start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux
    summary.add("wall_time_s", round(wall, 3), "wall time", f"{wall:.2f} s")
    summary.add("peak_memory_mib", round(peak, 1), "peak memory", f"{peak:.1f} MiB")


# ---------------------------------------------------------------- outputs


def _path_problem(path):
    """Why `path` cannot be written, or None when it looks writable."""
    if os.path.isdir(path):
        return "it is a directory"
    if os.path.exists(path):
        return None if os.access(path, os.W_OK) else "permission denied"
    parent = os.path.dirname(path) or "."
    if not os.path.exists(parent):
        return f"directory {parent!r} does not exist"
    if not os.path.isdir(parent):
        return f"{parent!r} is not a directory"
    if not os.access(parent, os.W_OK | os.X_OK):
        return f"directory {parent!r} is not writable"
    return None


class Outputs:
    """The files a command writes. `check` runs before the work starts, so a
    bad path fails at once; `write` attempts every file even when one fails,
    and `report` tells which were written."""

    def __init__(self):
        self.items = []  # dicts: option, path, key, label, and the outcome

    def add(self, option, path, key, label):
        """The output of `option` (`path` None when not requested), `key` in
        JSON and the writers of `write`, `label` in the text summary."""
        if path is not None:
            self.items.append(dict(option=option, path=path, key=key, label=label))

    def check(self, inputs=()):
        """Usage error when two outputs (or an output and an input) name one file;
        Failure when an output cannot be created."""
        seen = {}
        for option, path in [*inputs, *((o["option"], o["path"]) for o in self.items)]:
            real = os.path.realpath(path)
            if real in seen:
                raise UsageError(f"{seen[real]} and {option} name the same file {path!r}")
            seen[real] = option
        for o in self.items:
            problem = _path_problem(o["path"])
            if problem:
                raise Failure(f"cannot write {o['path']!r} ({o['option']}): {problem}")

    def write(self, ctx, writers):
        """Writes every output with `writers[key](path)`; True when all were written."""
        for o in self.items:
            ctx.progress.phase(f"writing {o['path']}")
            try:
                writers[o["key"]](o["path"])
                o["bytes"] = os.path.getsize(o["path"])
            except (OSError, ValueError) as exc:
                o["error"] = str(exc)
                ctx.message(f"{ctx.prog}: error: {o['path']}: {exc}")
        return all("error" not in o for o in self.items)

    def report(self, summary):
        files = {}
        for o in self.items:
            if "error" in o:
                files[o["key"]] = {"path": o["path"], "written": False, "error": o["error"]}
                text = f"{o['path']}: not written ({o['error']})"
            else:
                files[o["key"]] = {"path": o["path"], "written": True, "bytes": o["bytes"]}
                text = f"{o['path']} ({o['bytes']} bytes)"
            summary.rows.append((o["label"], text))
        summary.data["outputs"] = files


def load_eccs(dravik, path):
    try:
        return dravik.ECCs.from_postcard(path)
    except (OSError, ValueError, dravik.InternalError) as exc:
        raise Failure(f"cannot read {path!r}: {exc}") from None


# --------------------------------------------------------------- progress


def _flush_native_stdout():
    """Flushes C stdio, where the native search writes its progress lines."""
    sys.stdout and sys.stdout.flush()
    with contextlib.suppress(Exception):
        ctypes.CDLL(None).fflush(None)


@contextlib.contextmanager
def _native_stdout_to(fd, source=1):
    """Sends what native code writes to file descriptor `source` (standard
    output unless given) to `fd` instead."""
    _flush_native_stdout()
    saved = os.dup(source)
    try:
        os.dup2(fd, source)
        yield
    finally:
        _flush_native_stdout()
        os.dup2(saved, source)
        os.close(saved)


def _si(x):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if x >= scale:
            return f"{x / scale:.1f}{unit}"
    return f"{x:.0f}"


def _clock(seconds):
    m, s = divmod(int(seconds), 60)
    h, m = divmod(m, 60)
    return f"{h}:{m:02}:{s:02}" if h else f"{m}:{s:02}"


class Progress:
    """How a search is going, on standard error. Modes: "live" keeps one line
    up to date (for a terminal), "lines" passes the search's own progress
    lines through, "none" shows nothing. The search's lines never reach
    standard output, which holds only the command's result."""

    INTERVAL = 0.1  # seconds between redraws of the live line

    def __init__(self, err, mode, start):
        self.err, self.mode, self.start = err, mode, start
        self.shown = False
        self.drawn_at = -1.0

    @contextlib.contextmanager
    def search(self, max_size):
        """Around a native search; yields the `progress` hook to pass to it."""
        began = time.monotonic()

        def hook(info):
            now = time.monotonic()
            if now - self.drawn_at < self.INTERVAL:
                return
            rate = info["evaluated"] / max(now - began, 1e-6)
            self._draw(f"searching: length {info['length'] + 1}/{max(max_size, 1)}, "
                       f"explored {info['explored']:,}, queued {info['queued']:,}, "
                       f"classes {info['classes']:,}, {_si(rate)} circuits/s, "
                       f"{_clock(time.perf_counter() - self.start)}")

        if self.mode == "lines":
            self.err.flush()
            with _native_stdout_to(self.err.fileno()):
                yield None
            return
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            with _native_stdout_to(devnull):
                yield hook if self.mode == "live" else None
        finally:
            os.close(devnull)

    @contextlib.contextmanager
    def native(self, display=False):
        """Around a native prover call. What it writes on standard error (the
        prover's messages and progress displays) is shown in "lines" mode, and
        in "live" mode when `display` makes it this command's display; what it
        writes on standard output (the proof export's lines) goes to standard
        error in "lines" mode. Everything else goes nowhere."""
        self.clear()
        with contextlib.suppress(OSError, ValueError):
            self.err.flush()
        with contextlib.ExitStack() as stack:
            devnull = os.open(os.devnull, os.O_WRONLY)
            stack.callback(os.close, devnull)
            stack.enter_context(_native_stdout_to(2 if self.mode == "lines" else devnull))
            if not (self.mode == "lines" or (self.mode == "live" and display)):
                stack.enter_context(_native_stdout_to(devnull, source=2))
            yield

    def phase(self, text):
        """A step after the search (simplifying, writing ...), on the live line."""
        if self.mode == "live":
            self._draw(f"{text} ... {_clock(time.perf_counter() - self.start)}")

    def step(self, text):
        """Like `phase`, for steps that come quickly: redrawn at most every INTERVAL."""
        if self.mode == "live" and time.monotonic() - self.drawn_at >= self.INTERVAL:
            self.phase(text)

    def clear(self):
        if self.shown:
            self.shown = False
            with contextlib.suppress(OSError, ValueError):
                self.err.write("\r\x1b[K")
                self.err.flush()

    def _draw(self, text):
        try:
            width = os.get_terminal_size(self.err.fileno()).columns or 80
        except (OSError, ValueError):
            width = 80
        self.shown = True  # first: an interrupt may land between any two steps
        self.drawn_at = time.monotonic()
        self.err.write("\r" + text[: max(width - 1, 10)] + "\x1b[K")
        self.err.flush()


def _progress_mode(requested, err):
    if requested == "auto":
        try:
            return "live" if err.isatty() else "none"
        except (OSError, ValueError):
            return "none"
    return requested


# --------------------------------------------------------------- generate


def limit_threads(n):
    """Restricts the process to its first `n` allowed processors.

    The worker pool sizes itself from the process's processor affinity when it
    starts, so this must run before the first search.
    """
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, allowed[:n])


def lookup_gates(dravik, names, what="gate"):
    """Gates by display name, each once, in the given order; usage error for an unknown name."""
    gates = []
    for name in names:
        gate = dravik.Gate.from_name(name)
        if gate is None:
            raise UsageError(f"unknown {what} {name!r}; built-in gates: {', '.join(BUILTIN_GATE_NAMES)}")
        if gate not in gates:
            gates.append(gate)
    return gates


def search_gate_set(gates):
    """The gate set of the search: the given gates plus missing adjoints."""
    out = list(gates)
    for g in [g.adjoint() for g in gates]:
        if g not in out:
            out.append(g)
    return out


def exported_gate_names(multi_classes):
    """Display names of the gates that the Quartz export with swaps of the classes uses."""
    names = set()
    for ecc in multi_classes:
        for circ in ecc.circuits():
            names.update(str(instr.gate) for instr in circ)
    return names


def quartz_writer(ctx, eccs, swaps, gate_set):
    """Writes the Quartz document (with or without swaps) and warns about gate
    names Quartz misreads and, with swaps, about swap gates outside
    `gate_set` (display names; None when unknown)."""

    def write(path):
        eccs.dump_quartz(path, swaps=swaps)
        # The swap-free form writes a subset of these gates (never a swap
        # from a permutation); swap itself is in Quartz's vocabulary.
        names = exported_gate_names(eccs.filter_single().to_list())
        foreign = sorted(names - QUARTZ_GATE_NAMES)
        if foreign:
            ctx.message(f"warning: {path} uses gate names that Quartz's loader does not know "
                        f"and misreads: {', '.join(foreign)}")
        if swaps and "swap" in names and gate_set is not None and "swap" not in gate_set:
            ctx.message(f"warning: {path} spells out qubit permutations as swap gates, which are "
                        f"not in the gate set: a Quartz context built from the gate set cannot load it "
                        f"(leave out --quartz-swaps for the swap-free form)")

    return write


def add_quartz_options(parser, metavar, required=False):
    parser.add_argument(
        "--quartz", metavar=metavar, type=_path, required=required,
        help="write the classes as a Quartz ECC-set JSON document in the swap-free form: every group "
             "of two or more circuits of a class that share a trailing qubit permutation becomes one "
             "Quartz class, with only the gates of the search; warns on standard error when it uses "
             "gate names that Quartz does not know" + (" (required)" if required else ""))
    parser.add_argument(
        "--quartz-swaps", action="store_true",
        help="write the --quartz document in the form with swaps instead: each class once per "
             "distinct permutation of its circuits, every circuit with its permutation appended as "
             "swap gates; warns when swap is not in the gate set")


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
        "      --quartz eccs.json --save eccs.bin",
    )
    gen.add_argument(
        "--gates", required=True, type=_gate_list, metavar="NAMES",
        help="comma-separated display names of gates in the gate table, e.g. h,cx,t,tdg or "
             "h,rz(pi/3); 'dravik gates' lists them (required)")
    gen.add_argument(
        "--qubits", required=True, type=_count(1, MAX_QUBITS), metavar="N",
        help=f"number of qubits of every circuit, 1 to {MAX_QUBITS} (required)")
    gen.add_argument(
        "--max-size", required=True, type=_count(0), metavar="N",
        help="largest number of instructions in a circuit; circuits of one instruction are always "
             "enumerated (required)")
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
    gates = lookup_gates(dravik, args.gates)
    for g in gates:
        if g.nqargs > args.qubits:
            raise UsageError(f"gate {str(g)!r} acts on {g.nqargs} qubits, more than --qubits {args.qubits}")
    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs --quartz FILE")
    outputs = Outputs()
    outputs.add("--quartz", args.quartz, "quartz", "quartz")
    outputs.add("--save", args.save, "save", "saved")
    outputs.check()

    seed = secrets.randbits(64) if args.seed is None else args.seed
    evaluator = dravik.Evaluator(args.qubits, seed=seed)
    search = dravik.RawECCs.generate_naive if args.naive else dravik.RawECCs.generate
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    with ctx.progress.search(args.max_size) as hook:
        raw, counters = search(evaluator, gates, args.max_size, progress=hook)
    crossed = None
    if args.cross_check:
        ctx.progress.phase("cross-checking")
        # A second seed that follows from the first keeps seeded runs reproducible.
        seed2 = (seed * 6364136223846793005 + 1442695040888963407) % 2**64
        crossed = (seed2, *cross_check(dravik, raw, evaluator, args.qubits, seed2))
    ctx.progress.phase("simplifying")
    eccs = raw.simplify()
    del raw
    classes = eccs.to_list()
    sizes = [len(ecc.circuits()) for ecc in classes]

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
    writers = {"quartz": quartz_writer(ctx, eccs, args.quartz_swaps, gate_set), "save": eccs.dump_postcard}
    if not outputs.write(ctx, writers):
        status = EXIT_FAILED

    s = Summary("generate")
    s.add("gates", [str(g) for g in search_gate_set(gates)], "gates",
          ", ".join(str(g) for g in search_gate_set(gates)))
    s.add("qubits", args.qubits, "qubits")
    s.add("max_size", args.max_size, "max size")
    s.add("search", "naive" if args.naive else "optimized", "search")
    s.add("threads", len(os.sched_getaffinity(0)), "threads")
    s.add("seed", seed, "seed")
    s.add("classes", len(classes), "classes")
    s.add("classes_multi", sum(n >= 2 for n in sizes), "classes >= 2")
    s.add("circuits", sum(sizes), "circuits")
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


# ------------------------------------------------------------------- show


def add_show(sub, common):
    show = _subcommand(
        sub, common, "show", "summarise an ECCs file written by 'generate --save'",
        "Read an ECCs file (the compact binary format of 'generate --save' and dravik.ECCs.dump_postcard) "
        "and show how many classes and circuits it holds per circuit length, then the largest classes. "
        "Filters select the classes first: --min-size keeps classes of at least N circuits, --gates keeps "
        "classes whose circuits use only the named gates (and their adjoints).",
        "  dravik show eccs.bin --min-size 2 --gates h,cx --top 3",
    )
    show.add_argument("file", metavar="FILE", type=_path, help="an ECCs file")
    show.add_argument("--min-size", type=_count(1), default=1, metavar="N",
                      help="only classes with at least N circuits (default 1: all classes)")
    show.add_argument("--gates", type=_gate_list, metavar="NAMES",
                      help="only classes whose circuits use no gates but these (adjoints included), e.g. h,cx")
    show.add_argument("--top", type=_count(0), default=5, metavar="N",
                      help="how many of the largest classes to list, in full (default 5)")
    return show


def run_show(args, ctx, dravik):
    allowed = None
    if args.gates:
        allowed = {str(g) for g in search_gate_set(lookup_gates(dravik, args.gates))}
    eccs = load_eccs(dravik, args.file)
    try:
        selected = []
        for index, ecc in enumerate(eccs.to_list()):
            # Each member's own instructions: the swaps that materialise its
            # permutation are not gates of the class.
            members = [list(c.instrs) for c in ecc]
            if len(members) < args.min_size:
                continue
            if allowed is not None and any(str(i.gate) not in allowed for m in members for i in m):
                continue
            selected.append((index, ecc, members))
        by_class = collections.Counter(len(members[0]) for _, _, members in selected)
        by_circuit = collections.Counter(len(m) for _, _, members in selected for m in members)
        largest = sorted(selected, key=lambda t: (-len(t[2]), t[0]))[: args.top]
        largest_text = [str(ecc) for _, ecc, _ in largest]
    except dravik.InternalError as exc:
        raise Failure(f"cannot read {args.file!r}: {exc}") from None

    s = Summary("show")
    s.add("file", args.file, "file")
    s.add("qubits", eccs.nqubits, "qubits")
    s.add("classes_in_file", len(eccs), "classes", f"{len(eccs)} in the file, {len(selected)} selected")
    s.add("classes", len(selected))
    s.add("circuits", sum(by_circuit.values()), "circuits")
    lengths = sorted(set(by_class) | set(by_circuit))
    s.add("by_length", [{"length": n, "classes": by_class[n], "circuits": by_circuit[n]} for n in lengths])
    s.add("largest", [{"index": i, "size": len(members), "circuits": [[str(x) for x in m] for m in members]}
                      for i, _, members in largest])
    text = s.text()
    if lengths:
        text += "\nby length:\n  length   classes  circuits\n"
        text += "".join(f"  {n:>6} {by_class[n]:>9} {by_circuit[n]:>9}\n" for n in lengths)
    if largest:
        text += "\nlargest classes (position in the file, circuits):\n"
        for (i, _, members), body in zip(largest, largest_text):
            text += f"#{i}, {len(members)} circuits: {body}\n"
    ctx.emit(s.data, text)
    return EXIT_OK


# ---------------------------------------------------------------- convert


def add_convert(sub, common):
    conv = _subcommand(
        sub, common, "convert", "convert an ECCs file to a Quartz ECC-set JSON document",
        "Read an ECCs file (the compact binary format of 'generate --save') and write its classes as a "
        "Quartz ECC-set JSON document, the same document 'generate --quartz' (and --quartz-swaps) writes. "
        "The output path is checked before the file is read.",
        "  dravik convert eccs.bin --quartz eccs.json",
    )
    conv.add_argument("file", metavar="FILE", type=_path, help="an ECCs file")
    add_quartz_options(conv, "OUT", required=True)
    return conv


def run_convert(args, ctx, dravik):
    outputs = Outputs()
    outputs.add("--quartz", args.quartz, "quartz", "quartz")
    outputs.check(inputs=[("FILE", args.file)])
    eccs = load_eccs(dravik, args.file)
    gate_set = {str(i.gate) for ecc in eccs for member in ecc for i in member}  # the search's, as far as used
    status = EXIT_OK if outputs.write(ctx, {"quartz": quartz_writer(ctx, eccs, args.quartz_swaps, gate_set)}) \
        else EXIT_FAILED
    s = Summary("convert")
    s.add("file", args.file, "file")
    s.add("qubits", eccs.nqubits, "qubits")
    s.add("classes", len(eccs), "classes")
    outputs.report(s)
    s.add("status", status)
    ctx.emit(s.data, s.text())
    return status


# ------------------------------------------------------------------ gates


def add_gates(sub, common):
    return _subcommand(
        sub, common, "gates", "list the built-in gates",
        "List the built-in gate table: index, display name (the name --gates takes), number of qubits, "
        "adjoint, and whether Quartz's ECC-set loader knows the name. --json adds each gate's matrix as rows "
        "of [real, imaginary] pairs.",
        "  dravik gates --json",
    )


def run_gates(args, ctx, dravik):
    rows = []
    for index, name in enumerate(BUILTIN_GATE_NAMES):
        g = dravik.Gate.from_name(name)
        rows.append({"index": index, "name": str(g), "qubits": g.nqargs, "adjoint": str(g.adjoint()),
                     "quartz": str(g) in QUARTZ_GATE_NAMES,
                     "matrix": [[[z.real, z.imag] for z in row] for row in g.matrix.tolist()]})
    text = f"{'index':>5}  {'name':<11} {'qubits':>6}  {'adjoint':<11} quartz\n"
    text += "".join(f"{r['index']:>5}  {r['name']:<11} {r['qubits']:>6}  {r['adjoint']:<11} "
                    f"{'yes' if r['quartz'] else 'no'}\n" for r in rows)
    ctx.emit({"command": "gates", "gates": rows}, text)
    return EXIT_OK


# ------------------------------------------------------------------ prove

# The prover rewrites identities of fewer gates than this.
MAX_IDENTITY_GATES = 20

FILE_KINDS = {
    "ECCs": ("an ECCs file", "'dravik generate --save' writes those"),
    "prover": ("a prover file", "'dravik prove build --save' writes those"),
}


class InputError(UsageError):
    """An input file that is missing, unreadable or not of the kind expected:
    exit status 2, reported without the --help hint."""


def _one_line(text, limit=160):
    """`text` on one printable line, shortened: native messages may quote raw file bytes."""
    text = "".join(ch if ch.isprintable() else "?" for ch in " ".join(str(text).split()))
    return text if len(text) <= limit else text[: limit - 3] + "..."


def _readable(path, what):
    if not os.path.exists(path):
        raise InputError(f"{path!r}: no such file")
    if os.path.isdir(path):
        raise InputError(f"{path!r} is a directory, not {what}")
    if not os.access(path, os.R_OK):
        raise InputError(f"cannot read {path!r}: permission denied")


def _looks_like(dravik, path, other):
    """What a file that failed to load is, when that can be told: a text format
    by its first bytes, else the `other` binary kind by loading it as that."""
    with open(path, "rb") as f:
        head = f.read(512)
    text = head.lstrip()
    if text.startswith((b"OPENQASM", b"//")) or b"qreg " in head:
        return "an OpenQASM file"
    if text[:1] in (b"[", b"{"):
        return "a JSON document"
    loaders = {"ECCs": dravik.ECCs.from_postcard, "prover": dravik.IdentityProver.from_postcard}
    try:
        loaders[other](path)
    except (OSError, ValueError, dravik.InternalError):
        return None
    return f"{FILE_KINDS[other][0]} ({FILE_KINDS[other][1]})"


def read_binary(dravik, path, kind):
    """An ECCs or prover file (`kind` "ECCs" or "prover"); InputError when it is
    missing, unreadable or not of that kind."""
    what = FILE_KINDS[kind][0]
    _readable(path, what)
    load = dravik.ECCs.from_postcard if kind == "ECCs" else dravik.IdentityProver.from_postcard
    try:
        return load(path)
    except OSError as exc:
        raise InputError(f"cannot read {path!r}: {_one_line(exc)}") from None
    except (ValueError, dravik.InternalError) as exc:
        error = exc
    looks = _looks_like(dravik, path, "prover" if kind == "ECCs" else "ECCs")
    if looks:
        raise InputError(f"{path!r} is not {what}: it is {looks}")
    raise InputError(f"{path!r} is not {what} ({_one_line(error)})")


def read_qasm(dravik, path):
    """The circuit of an OpenQASM 2.0 file; InputError naming the line of
    anything outside the subset dravik reads."""
    _readable(path, "an OpenQASM file")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except UnicodeDecodeError:
        raise InputError(f"{path!r} is not an OpenQASM file (not UTF-8 text)") from None
    except OSError as exc:
        raise InputError(f"cannot read {path!r}: {exc.strerror or exc}") from None
    try:
        return dravik.Circ.from_qasm(text)
    except (ValueError, dravik.InternalError) as exc:
        raise InputError(f"{path!r}, {_one_line(exc)}") from None


def target_identity(dravik, args):
    """The identity asked about: the circuit of --identity, or the first circuit
    of --qasm followed by the inverse of the second, canonicalised. None when
    that is not an identity."""
    if args.identity:
        circ = read_qasm(dravik, args.identity)
    else:
        first, second = (read_qasm(dravik, path) for path in args.qasm)
        circ = first + second.inverse()
    # Canonicalising tries every relabelling and rotation: refuse what the
    # prover could not take anyway before paying for it.
    gates = len(circ.remove_swaps())
    if gates >= MAX_IDENTITY_GATES:
        raise UsageError(f"the identity has {gates} gates (swaps folded into its permutation); the prover "
                         f"handles identities of fewer than {MAX_IDENTITY_GATES}")
    try:
        return circ.rotate_representative()
    except dravik.InternalError as exc:
        if "not identity" in str(exc):
            return None
        raise


def limits_of(args):
    from .minimal import Limits

    return Limits(args.additional_size, args.count_limit)


def prover_failure(exc, identity, limits):
    """The error to report for an internal error of a search from `identity`:
    a usage error when the search reached identities too long to rewrite."""
    if "index out of bounds" in str(exc) and len(identity) + limits.additional_size >= MAX_IDENTITY_GATES:
        fits = MAX_IDENTITY_GATES - 1 - len(identity)
        return UsageError(f"the search reaches identities of {MAX_IDENTITY_GATES} gates or more, which the "
                          f"prover cannot rewrite: use --additional-size {fits} or less")
    return Failure(f"the prover failed: {_one_line(exc)}")


RESULTS = {
    # result: (derivable, text)
    "not equivalent": (False, "not equivalent: A followed by the inverse of B is not an identity"),
    "not an identity": (False, "not an identity: the circuit differs from the identity"),
    "trivial": (True, "derivable: the identity is empty once swaps are folded away"),
    "axiom": (True, "derivable: an axiom of the rule set"),
    "derivable": (True, "derivable"),
    "not derivable": (False, "not derivable within the limits"),
}


def decide(dravik, prover, identity, args):
    """What the prover says of `identity` (None when the circuits differ): a key of RESULTS."""
    if identity is None:
        return "not an identity" if args.identity else "not equivalent"
    if not len(identity):
        return "trivial"
    if identity in prover.get_assumed():
        return "axiom"
    limits = limits_of(args)
    try:
        unproved = prover.prove_identity(identity, *limits)
    except dravik.InternalError as exc:
        raise prover_failure(exc, identity, limits) from None
    return "derivable" if unproved is None else "not derivable"


def add_limits(parser):
    parser.add_argument(
        "--additional-size", type=_count(0), default=3, metavar="N",
        help="how many gates longer than the identity asked about the identities on the way may be, and a "
             "replacement than what it replaces (default 3)")
    parser.add_argument(
        "--count-limit", type=_count(0), default=100_000, metavar="N",
        help="how many identities one search may visit before it gives up (default 100000)")


def add_prover_progress(parser):
    parser.add_argument(
        "--progress", choices=["auto", "lines", "none"], default="auto",
        help="how to show progress on standard error: 'lines' passes the prover's own messages and "
             "displays through, 'none' shows nothing; 'auto' (default) shows progress on a terminal and "
             "nothing otherwise")
    parser.add_argument(
        "--quiet", dest="progress", action="store_const", const="none",
        help="show no progress (the same as --progress none)")
    parser.add_argument(
        "--threads", type=_count(1), metavar="N",
        help="apply rules on at most N worker threads (default: every processor this process may run on); "
             "results are identical for every N")


def add_target(parser):
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument(
        "--qasm", nargs=2, type=_path, metavar=("A", "B"),
        help="two OpenQASM 2.0 files: are A and B equal by the rules? (asks about the identity A followed "
             "by the inverse of B)")
    target.add_argument(
        "--identity", type=_path, metavar="FILE",
        help="one OpenQASM 2.0 file whose circuit is an identity (as 'prove axioms --qasm' writes them)")


def _prove_command(sub, common, name, summary, description, example):
    return _subcommand(sub, common, name, summary, description, example, PROVE_STATUS_HELP)


# ------------------------------------------------------------ prove build


def add_prove_build(sub, common):
    build = _prove_command(
        sub, common, "build", "build an identity prover from an ECCs file",
        "Build an identity prover from the classes of an ECCs file (written by 'generate --save'): every "
        "pair of circuits of a class becomes a rewrite rule, every further circuit of a class an identity "
        "circuit. The identities are added shortest first; each is searched for from those already known, "
        "and one the search cannot reach becomes an assumption (an axiom). A summary follows: classes, "
        "identities, assumptions, time and peak memory.\n\n"
        "On a terminal the prover shows its own progress displays on standard error.",
        "  dravik prove build eccs.bin --save rules.prover",
    )
    build.add_argument("file", metavar="ECCS", type=_path, help="an ECCs file")
    build.add_argument("--save", metavar="FILE", type=_path,
                       help="save the prover (read it with the other 'prove' commands)")
    add_prover_progress(build)
    return build


def run_prove_build(args, ctx, dravik):
    from .minimal import member_identities

    outputs = Outputs()
    outputs.add("--save", args.save, "save", "saved")
    outputs.check(inputs=[("ECCS", args.file)])
    eccs = read_binary(dravik, args.file, "ECCs")
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    began = time.perf_counter()
    try:
        with ctx.progress.native(display=True):
            prover = dravik.IdentityProver.build_from_eccs(eccs)
        build_s = time.perf_counter() - began
        identities = len(member_identities(eccs))
    except dravik.InternalError as exc:
        raise Failure(f"cannot build a prover from {args.file!r}: {_one_line(exc)}") from None
    axioms = prover.get_assumed()
    status = EXIT_OK if outputs.write(ctx, {"save": prover.dump_postcard}) else EXIT_FAILED

    s = Summary("prove build")
    s.add("file", args.file, "file")
    s.add("qubits", eccs.nqubits, "qubits")
    multi = sum(len(ecc) >= 2 for ecc in eccs)
    s.add("classes", len(eccs), "classes", f"{len(eccs)} ({multi} with two or more circuits)")
    s.add("classes_multi", multi)
    s.add("identities", identities, "identities")
    s.add("assumptions", len(axioms), "assumptions")
    s.add("derived", identities - len(axioms), "derived")
    s.add("build_s", round(build_s, 3), "build time", f"{build_s:.2f} s")
    outputs.report(s)
    add_resources(s, ctx)
    s.add("status", status)
    ctx.emit(s.data, s.text("summary"))
    return status


# ----------------------------------------------------------- prove axioms


def add_prove_axioms(sub, common):
    axioms = _prove_command(
        sub, common, "axioms", "list the assumed identities of a prover",
        "List the identities a prover assumed (its axioms: the identities it could not derive from the "
        "others), in the order it assumed them, one a line in their text form. With --qasm each is an "
        "OpenQASM 2.0 block instead, introduced by a comment line, ready for 'prove check --identity'.",
        "  dravik prove axioms rules.prover --qasm",
    )
    axioms.add_argument("file", metavar="PROVER", type=_path, help="a prover file ('prove build --save')")
    axioms.add_argument("--qasm", action="store_true",
                        help="write each identity as an OpenQASM 2.0 program (its permutation as swap gates)")
    return axioms


def run_prove_axioms(args, ctx, dravik):
    prover = read_binary(dravik, args.file, "prover")
    axioms = prover.get_assumed()
    rows = [{"identity": str(a), "gates": len(a), "qubits": a.nqubits(), "qasm": a.inner.to_qasm()}
            for a in axioms]
    if args.qasm:
        text = "\n".join(f"// axiom {i} of {len(rows)}: {r['identity']}\n{r['qasm']}"
                         for i, r in enumerate(rows, 1))
    else:
        text = "".join(r["identity"] + "\n" for r in rows)
    ctx.emit({"command": "prove axioms", "file": args.file, "count": len(rows), "axioms": rows}, text)
    return EXIT_OK


# ------------------------------------------------------------ prove check


def add_prove_check(sub, common):
    check = _prove_command(
        sub, common, "check", "ask whether two circuits are equal by a prover's rules",
        "Form the identity of two circuits (the first, then the inverse of the second), canonicalise it "
        "and ask the prover whether its rules derive it within the limits. Exit status 0 when they do, "
        "1 when they do not (or the circuits differ).",
        "  dravik prove check rules.prover --qasm a.qasm b.qasm",
    )
    check.add_argument("file", metavar="PROVER", type=_path, help="a prover file ('prove build --save')")
    add_target(check)
    add_limits(check)
    add_prover_progress(check)
    return check


def _identity_rows(s, identity, args):
    s.add("identity", None if identity is None else str(identity), "identity",
          "-" if identity is None else str(identity))
    s.add("gates", None if identity is None else len(identity), "gates",
          "-" if identity is None else str(len(identity)))
    s.add("additional_size", args.additional_size)
    s.add("count_limit", args.count_limit, "limits",
          f"--additional-size {args.additional_size}, --count-limit {args.count_limit}")


def run_prove_check(args, ctx, dravik):
    prover = read_binary(dravik, args.file, "prover")
    identity = target_identity(dravik, args)
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    ctx.progress.phase("searching")
    result = decide(dravik, prover, identity, args)
    derivable, text = RESULTS[result]
    status = EXIT_OK if derivable else EXIT_FAILED
    s = Summary("prove check")
    _identity_rows(s, identity, args)
    s.add("result", result, "result", text)
    s.add("derivable", derivable)
    add_resources(s, ctx)
    s.add("status", status)
    ctx.emit(s.data, s.text())
    return status


# ------------------------------------------------------------ prove proof


def add_prove_proof(sub, common):
    proof = _prove_command(
        sub, common, "proof", "show how a prover's rules make two circuits equal",
        "Like 'check', and when the identity is derivable, rebuild its derivation and print it: entry 0 is "
        "the identity asked about, every other entry an identity it depends on, each derived from two "
        "others (the identity one rewrite leads to, and the rule identity that rewrite used) or assumed. "
        "--dot also writes the derivation as a Graphviz DOT graph ('-' prints it instead of the text).",
        "  dravik prove proof rules.prover --qasm a.qasm b.qasm --dot proof.dot\n"
        "  dot -Tsvg proof.dot -o proof.svg",
    )
    proof.add_argument("file", metavar="PROVER", type=_path, help="a prover file ('prove build --save')")
    add_target(proof)
    proof.add_argument("--dot", metavar="FILE", type=_path,
                       help="write the proof as a Graphviz DOT graph to FILE ('-': print it on standard output "
                            "instead of the text)")
    add_limits(proof)
    add_prover_progress(proof)
    return proof


def run_prove_proof(args, ctx, dravik):
    outputs = Outputs()
    if args.dot != "-":
        outputs.add("--dot", args.dot, "dot", "dot")
    inputs = [("PROVER", args.file)] + [("--qasm", p) for p in args.qasm or []]
    outputs.check(inputs=inputs + ([("--identity", args.identity)] if args.identity else []))
    prover = read_binary(dravik, args.file, "prover")
    identity = target_identity(dravik, args)
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    ctx.progress.phase("searching")
    result = decide(dravik, prover, identity, args)
    proof = None
    if result in ("trivial", "axiom"):
        proof = dravik.Proof([(identity, None)])  # holds by itself: a one-entry proof
    elif result == "derivable":
        ctx.progress.phase("rebuilding the proof")
        limits = limits_of(args)
        try:
            with ctx.progress.native():
                proof = prover.export_proof(identity, *limits)
        except dravik.InternalError as exc:
            if "Failed to export proof" in str(exc):
                raise Failure(f"derivable, but rebuilding the proof needs more than --count-limit "
                              f"{limits.count_limit} states; raise it") from None
            raise prover_failure(exc, identity, limits) from None
        if proof is None:  # the same search that proved it: only a broken prover gets here
            raise Failure("the prover derived the identity but exported no proof")

    s = Summary("prove proof")
    _identity_rows(s, identity, args)
    derivable, text = RESULTS[result]
    s.add("result", result, "result", text)
    s.add("derivable", derivable)
    status = EXIT_OK
    if proof is None:
        status = EXIT_FAILED
        ctx.message(f"{ctx.prog}: {text}")
    else:
        entries = proof.raw
        s.add("entries", [{"identity": str(i), "from": None if d is None else list(d)} for i, d in entries])
        s.add("steps", len(entries))
        s.add("assumed", sum(d is None for _, d in entries))
        if not outputs.write(ctx, {"dot": lambda path: _write_text(path, proof.to_dot())}):
            status = EXIT_FAILED
        outputs.report(s)
    s.add("status", status)
    if ctx.as_json:
        ctx.emit(s.data, "")
    elif proof is not None:
        ctx.emit(None, proof.to_dot() if args.dot == "-" else str(proof))
    return status


def _write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


# --------------------------------------------------------- prove minimize


def add_prove_minimize(sub, common):
    mini = _prove_command(
        sub, common, "minimize", "write the minimal rule set: the classes and circuits a prover assumed",
        "Cut an ECCs file down to the circuits its prover had to assume: of each class the representative "
        "and the circuits whose identities are axioms of the prover (circuits whose identity it derived are "
        "left out; classes left with one circuit are dropped). Every circuit of the result is a circuit of "
        "the file, in its own class. Write it as a Quartz ECC-set JSON document (--quartz, the swap-free "
        "form) and/or an ECCs file (--save), and report how many classes and circuits remain.\n\n"
        "A prover rewrites with rules from every circuit of its classes, so one built from the minimal set "
        "may derive fewer identities. --completeness builds one and counts how many identities of the full "
        "set it derives within the limits (an axiom of it counts as derived); --complete adds circuits back, "
        "those of the shortest underived identities first, until it derives them all, and writes that set "
        "instead.",
        "  dravik prove minimize eccs.bin rules.prover --quartz minimal.json --save minimal.bin",
    )
    mini.add_argument("file", metavar="ECCS", type=_path, help="the ECCs file the prover was built from")
    mini.add_argument("prover", metavar="PROVER", type=_path, help="a prover file ('prove build ECCS --save')")
    add_quartz_options(mini, "OUT")
    mini.add_argument("--save", metavar="OUT", type=_path, help="save the rule set as an ECCs file")
    mini.add_argument("--completeness", action="store_true",
                      help="build a prover from the minimal set and count the identities of the full set it "
                           "derives (an identity that it does not derive makes the exit status 1)")
    mini.add_argument("--complete", action="store_true",
                      help="add circuits back, shortest identity first, until a prover built from the set "
                           "derives every identity of the full set; write that set")
    add_limits(mini)
    add_prover_progress(mini)
    return mini


def run_prove_minimize(args, ctx, dravik):
    from . import minimal

    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs --quartz OUT")
    outputs = Outputs()
    outputs.add("--quartz", args.quartz, "quartz", "quartz")
    outputs.add("--save", args.save, "save", "saved")
    outputs.check(inputs=[("ECCS", args.file), ("PROVER", args.prover)])
    eccs = read_binary(dravik, args.file, "ECCs")
    prover = read_binary(dravik, args.prover, "prover")
    ctx.progress = progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    limits = limits_of(args)

    progress.phase("reading the identities")
    try:
        identities = minimal.member_identities(eccs)
    except dravik.InternalError as exc:
        raise Failure(f"cannot read {args.file!r}: {_one_line(exc)}") from None
    keep, foreign = minimal.minimal_members(eccs, prover, identities)
    axioms = prover.get_assumed()
    if foreign and len(foreign) == len(axioms):
        raise InputError(f"none of the {len(axioms)} assumptions of {args.prover!r} is an identity of "
                         f"{args.file!r}: build the prover from it ('prove build {args.file}')")
    if foreign:
        ctx.message(f"warning: {len(foreign)} of the {len(axioms)} assumptions of {args.prover} are not "
                    f"identities of {args.file}; was the prover built from it?")
    minimal_set = eccs.select(keep)

    def build(selection):
        with progress.native():
            return dravik.IdentityProver.build_from_eccs(selection)

    phase = {"text": ""}

    def building(round_, classes, circuits):
        phase["text"] = f"prover {round_} ({classes} classes, {circuits} circuits)"
        progress.phase(f"{phase['text']}: building")

    def checking(done, total, missing):
        progress.step(f"{phase['text']}: checking identities {done:,}/{total:,}, {missing:,} not derived, "
                      f"{_clock(time.perf_counter() - ctx.start)}")

    missing = completed = None
    try:
        if args.complete:
            keep2, rounds, stuck = minimal.complete(eccs, keep, limits, build, checking, building)
            completed = (eccs.select(keep2), rounds, stuck)
        elif args.completeness:
            building(1, len(minimal_set), _circuits(minimal_set))
            missing = minimal.underived(build(minimal_set), sorted(identities), limits, checking)
    except dravik.InternalError as exc:
        raise Failure(f"the prover failed: {_one_line(exc)}") from None

    status = EXIT_OK
    written = minimal_set if completed is None else completed[0]
    gate_set = None  # needed only to warn about swaps outside it
    if args.quartz_swaps:
        gate_set = {str(i.gate) for ecc in eccs for member in ecc for i in member}
    if not outputs.write(ctx, {"quartz": quartz_writer(ctx, written, args.quartz_swaps, gate_set),
                               "save": written.dump_postcard}):
        status = EXIT_FAILED

    s = Summary("prove minimize")
    s.add("file", args.file, "file")
    s.add("prover", args.prover, "prover")
    full = eccs.filter_single()
    s.add("full", {"classes": len(full), "circuits": _circuits(full), "classes_in_file": len(eccs)}, "full set",
          f"{len(full)} classes, {_circuits(full)} circuits (classes of two or more; {len(eccs)} in the file)")
    s.add("identities", len(identities), "identities", f"{len(identities)} ({len(axioms)} assumed)")
    s.add("assumptions", len(axioms))
    s.add("minimal", {"classes": len(minimal_set), "circuits": _circuits(minimal_set)}, "minimal set",
          f"{len(minimal_set)} classes, {_circuits(minimal_set)} circuits")
    if missing is not None:
        _completeness_rows(s, identities, missing)
        if missing:
            status = EXIT_FAILED
    if completed is not None:
        done, rounds, stuck = completed
        added = _circuits(done) - _circuits(minimal_set)
        s.add("completed", {"classes": len(done), "circuits": _circuits(done), "added": added,
                            "provers_built": rounds}, "completed set",
              f"{len(done)} classes, {_circuits(done)} circuits ({added} added back, {rounds} provers built)")
        _completeness_rows(s, identities, stuck)
        if stuck:
            status = EXIT_FAILED
            ctx.message(f"{ctx.prog}: {len(stuck)} identities stay underived although their own circuits are "
                        f"in the set; raise the limits (--additional-size, --count-limit)")
    outputs.report(s)
    s.add("additional_size", limits.additional_size)
    s.add("count_limit", limits.count_limit)
    add_resources(s, ctx)
    s.add("status", status)
    ctx.emit(s.data, s.text("summary"))
    return status


def _circuits(eccs):
    return sum(len(ecc) for ecc in eccs)


def _completeness_rows(s, identities, missing):
    by_length = collections.Counter(len(i) for i in missing)
    lengths = ", ".join(f"{by_length[n]} of {n} gates" for n in sorted(by_length))
    s.add("completeness", {"identities": len(identities), "derived": len(identities) - len(missing),
                           "underived": len(missing),
                           "underived_by_length": {str(n): by_length[n] for n in sorted(by_length)},
                           "underived_identities": [str(i) for i in missing]},
          "completeness", f"{len(identities) - len(missing)} of {len(identities)} identities derived"
          + (f"; not derived: {lengths}" if missing else ""))


PROVE_COMMANDS = [(add_prove_build, run_prove_build), (add_prove_axioms, run_prove_axioms),
                  (add_prove_check, run_prove_check), (add_prove_proof, run_prove_proof),
                  (add_prove_minimize, run_prove_minimize)]


def add_prove(sub, common):
    prove = sub.add_parser(
        "prove", help="build an identity prover, ask it about circuits, cut rule sets down",
        description=textwrap.fill(
            "The identity prover turns the classes of an ECCs file into rewrite rules and identity circuits, "
            "adds the identities shortest first, and assumes those it cannot derive from the others: its "
            "axioms. Build it once ('build'), then list its axioms ('axioms'), ask whether two circuits are "
            "equal by its rules ('check') and how ('proof'), or write the smaller rule set of the classes and "
            "circuits it had to assume ('minimize')."),
        epilog=f"Run 'dravik prove COMMAND --help' for the options of a command.\n\n{PROVE_STATUS_HELP}",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    group = prove.add_subparsers(dest="prove_command", metavar="COMMAND", parser_class=_Parser)
    group.required = True
    for add, run in PROVE_COMMANDS:
        add(group, common).set_defaults(run=run)
    return prove


# ------------------------------------------------------------------- main

COMMANDS = [(add_generate, run_generate), (add_show, run_show), (add_convert, run_convert),
            (add_gates, run_gates), (add_prove, None)]


def build_parser(prog="dravik"):
    parser = _Parser(
        prog=prog,
        description="Discover equivalences between small quantum circuits.",
        epilog=f"Run '{prog} COMMAND --help' for the options of a command.\n\n{EXIT_STATUS_HELP}",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action=_VersionAction, help="print the version and exit")
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--json", action="store_true",
                        help="write the result as one JSON object on standard output")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    sub.required = True
    for add, run in COMMANDS:
        command = add(sub, common)
        if run:  # a group's commands set their own
            command.set_defaults(run=run)
    return parser


def _ensure_std_fds():
    """Opens /dev/null on a closed descriptor 1 or 2, so that native writes
    to them (and files opened later) never mix."""
    for fd in (1, 2):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, os.O_WRONLY)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)


def _silence_std():
    """After a broken pipe: later writes (and the flush at exit) go nowhere."""
    null = os.open(os.devnull, os.O_WRONLY)
    for fd in (1, 2):
        with contextlib.suppress(OSError):
            os.dup2(null, fd)
    os.close(null)


def _default_prog():
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "dravik"
    return "python -m dravik" if name in ("__main__.py", "-m", "-c") else name


def main(argv=None, prog=None):
    _ensure_std_fds()
    out = sys.stdout if sys.stdout is not None else open(os.devnull, "w")
    err = sys.stderr if sys.stderr is not None else open(os.devnull, "w")
    prog = prog or _default_prog()
    ctx = Context(prog, out, err, False)
    try:
        args = build_parser(prog).parse_args(argv)
        command = " ".join(filter(None, (args.command, getattr(args, "prove_command", None))))
        ctx.prog, ctx.as_json = f"{prog} {command}", args.json
        if getattr(args, "threads", None):
            limit_threads(args.threads)
        import dravik  # after parsing, so that --help works without the native module

        return args.run(args, ctx, dravik)
    except InputError as exc:
        ctx.message(f"{ctx.prog}: error: {exc}")
        return EXIT_USAGE
    except UsageError as exc:
        ctx.message(f"{ctx.prog}: error: {exc} (see --help)")
        return EXIT_USAGE
    except Failure as exc:
        ctx.message(f"{ctx.prog}: error: {exc}")
        return EXIT_FAILED
    except BrokenPipeError:
        _silence_std()
        return EXIT_FAILED
    except KeyboardInterrupt:
        with contextlib.suppress(OSError):
            ctx.message(f"{ctx.prog}: interrupted")
        return EXIT_INTERRUPTED
