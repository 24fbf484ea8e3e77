"""Shared pieces of the command line: exit statuses, errors, argument types,
the context every subcommand writes to, summaries, output files and the
readers of input files."""
import argparse
import ctypes
import json
import os
import resource
import sys
import textwrap
import time

from .progress import Progress

QUARTZ_GATE_NAMES = frozenset(
    ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "cx", "cz", "swap", "sx", "sxdg", "ch", "ccx", "ccz",
     "rz", "rx", "ry", "u1", "p"]  # the last five as symbolic gates, which Quartz writes by kind
)

# Gates whose angle is a sum of symbols θ0, θ1, ...: named bare in --gates,
# each stands for its gate with every symbol and every sum of two symbols.
SYMBOLIC_KINDS = ("rz", "rx", "ry", "p", "u1")
MAX_PARAMS = 4
DEFAULT_PARAMS = 2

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


class OutputFailure(Failure):
    """Standard output refused the result (a full disk, /dev/full)."""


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
        self.err.write(_displayable(text) + "\n")
        self.err.flush()

    def emit(self, data, text):
        """The command's result: `text`, or `data` as one JSON object with --json."""
        self.progress.clear()
        try:
            self.out.write(json.dumps(data) + "\n" if self.as_json else _displayable(text))
            self.out.flush()
        except BrokenPipeError:
            raise
        except OSError as exc:
            raise OutputFailure(f"cannot write to standard output: {exc.strerror or exc}") from None


def _displayable(text):
    """`text` with the bytes of file names that are not valid UTF-8 (which
    Python holds as lone surrogates) shown as escapes such as \\xff."""
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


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
        try:
            return dravik.ECCs.from_postcard(path)
        except dravik.InternalError as exc:
            if not names_a_named_gate(exc):
                raise
            define_named_gates(dravik)
            return dravik.ECCs.from_postcard(path)
    except (OSError, ValueError, dravik.InternalError) as exc:
        raise Failure(f"cannot read {path!r}: {exc}") from None


# ------------------------------------------------------------------ inputs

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
        try:
            return load(path)
        except dravik.InternalError as exc:
            if not names_a_named_gate(exc):
                raise
            define_named_gates(dravik)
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


# ------------------------------------------------------------------- gates

# Gates outside the built-in table that the command line defines by their
# matrices, so that IBM's {rz, sx, x, cx} can be named: sx = sqrt(x).
NAMED_GATES = {
    "sx": [[(1 + 1j) / 2, (1 - 1j) / 2], [(1 - 1j) / 2, (1 + 1j) / 2]],
    "sxdg": [[(1 - 1j) / 2, (1 + 1j) / 2], [(1 + 1j) / 2, (1 - 1j) / 2]],
}


def define_named_gates(dravik):
    """Defines the NAMED_GATES in this process, when a command names one or reads a file that does
    (a file names its gates; reading it needs them defined)."""
    for name, rows in NAMED_GATES.items():
        dravik.Gate(name, [], [[complex(z) for z in row] for row in rows])


def names_a_named_gate(exc):
    """Whether a load failed on a gate of NAMED_GATES that this process has not defined."""
    text = str(exc)
    return any(text == f"Failed to deserialize Gate16 from {name}" for name in NAMED_GATES)


def lookup_gates(dravik, names, what="gate", params=DEFAULT_PARAMS):
    """Gates by display name, each once, in the given order; usage error for an unknown name.
    A symbolic kind (rz, rx, ry, p, u1) stands for its gates with `params` symbols."""
    gates = []
    for name in names:
        if name in SYMBOLIC_KINDS:
            found = dravik.Gate.symbolic_set([name], params)
        else:
            if name in NAMED_GATES:
                define_named_gates(dravik)
            gate = dravik.Gate.from_name(name)
            if gate is None:
                raise UsageError(f"unknown {what} {name!r}; built-in gates: {', '.join(BUILTIN_GATE_NAMES)}; "
                                 f"also {', '.join(NAMED_GATES)}; symbolic gates: {', '.join(SYMBOLIC_KINDS)}")
            found = [gate]
        gates.extend(g for g in found if g not in gates)
    return gates


def search_gate_set(gates):
    """The gate set of the search: the given gates plus missing adjoints (not of symbolic gates)."""
    out = list(gates)
    for g in [g.adjoint() for g in gates if not g.is_symbolic]:
        if g not in out:
            out.append(g)
    return out


def limit_threads(n):
    """Restricts the process to its first `n` allowed processors.

    The worker pool sizes itself from the process's processor affinity when it
    starts, so this must run before the first search.
    """
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, allowed[:n])
