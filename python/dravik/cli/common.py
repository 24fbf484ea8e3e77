"""Shared pieces of the command line: exit statuses, errors, argument types,
the context every subcommand writes to, summaries, output files and the
readers of input files."""
import argparse
import os
import sys
import time

from .gatenames import (BUILTIN_GATE_NAMES, DEFAULT_PARAMS, MAX_PARAMS, NAMED_GATES,  # noqa: F401
                        QUARTZ_GATE_NAMES, SYMBOLIC_KINDS, _gate_list, define_named_gates, limit_threads,
                        lookup_gates, names_a_named_gate, search_gate_set, split_gate_list)
from .progress import Progress

MAX_QUBITS = 8  # the evaluator handles up to eight qubits
MAX_WORD = 2 * sys.maxsize + 1  # the largest size the native code takes: size_t's
MAX_SEED = 2**64 - 1

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130

# Help texts are filled to the width when help is printed (HelpFormatter), not
# at start-up: every run builds every parser.
EXIT_STATUS_HELP = (
    "exit status: 0 on success, 1 when the work fails (a file cannot be written, --check finds failing "
    "classes, --cross-check fails, standard output is closed early), 2 on a usage error (also a missing, "
    "unreadable or wrong kind of input file), 130 when interrupted (Ctrl-C)."
)

PROVE_STATUS_HELP = (
    "exit status: 0 on success ('check': the circuits are equal by the rules), 1 when the work fails or the "
    "answer is no ('check', 'proof': not derivable within the limits, the circuits differ, or they use a "
    "gate outside the rule set's), 2 on a usage error (also a missing input file, a file of the wrong kind, "
    "an OpenQASM file outside the subset dravik reads), 130 when interrupted (Ctrl-C)."
)

class UsageError(Exception):
    """A usage error found after parsing; reported like argparse's own, exit status 2."""


class Failure(Exception):
    """The command cannot go on; reported on one line, exit status 1."""


class OutputFailure(Failure):
    """Standard output refused the result (a full disk, /dev/full)."""


# ------------------------------------------------------------------ parsing


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """Fills each paragraph of a description or epilog when help is printed;
    indented lines (examples) stay as written."""

    def _fill_text(self, text, width, indent):
        import textwrap

        return "\n\n".join(p if p.startswith(" ") or "\n " in p else textwrap.fill(p, 70)
                           for p in text.split("\n\n"))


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
        description=description, epilog=f"example:\n{example}\n\n{status_help}", formatter_class=HelpFormatter,
    )


# ---------------------------------------------------------------- context


class Context:
    """What every subcommand writes to: its streams, its name in messages, and
    the progress display, which is cleared before anything else is written."""

    def __init__(self, prog, out, err, as_json, retained=None):
        self.prog, self.out, self.err, self.as_json = prog, out, err, as_json
        self.start = time.perf_counter()
        self.progress = Progress(err, "none", self.start)
        self.retained = [] if retained is None else retained

    def retain(self, *values):
        """Keeps large results alive as long as the caller's list: the program
        exits without freeing them, which would cost more than a summary."""
        self.retained.extend(values)

    def message(self, text):
        """One line on standard error (warnings, check failures, errors)."""
        self.progress.clear()
        self.err.write(_displayable(text) + "\n")
        self.err.flush()

    def emit(self, data, text):
        """The command's result: `text`, or `data` as one JSON object with --json."""
        self.progress.clear()
        try:
            if self.as_json:
                import json

                text = json.dumps(data) + "\n"
            self.out.write(_displayable(text))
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
    import resource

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
        seen = {os.path.realpath(path): option for option, path in reversed(inputs)}  # inputs may repeat
        for option, path in ((o["option"], o["path"]) for o in self.items):
            real = os.path.realpath(path)
            if real in seen:
                raise UsageError(f"{seen[real]} and {option} name the same file {path!r}")
            seen[real] = option
        for o in self.items:
            problem = _path_problem(o["path"])
            if problem:
                raise Failure(f"cannot write {o['path']!r} ({o['option']}): {problem}")

    def write(self, ctx, writers):
        """Writes every output with `writers[key](path)`, which may return what
        the file holds (a dict such as {"classes": n, "circuits": m}); True
        when all were written."""
        for o in self.items:
            ctx.progress.phase(f"writing {o['path']}")
            try:
                o["holds"] = writers[o["key"]](o["path"]) or {}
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
                files[o["key"]] = {"path": o["path"], "written": True, "bytes": o["bytes"], **o["holds"]}
                text = f"{o['path']}: {holds_text(o['holds'])}{o['bytes']:,} bytes"
            summary.rows.append((o["label"], text))
        summary.data["outputs"] = files


def holds_text(holds):
    """"1,466 classes, 3,160 circuits (swap-free), " for a file's contents."""
    if "classes" not in holds:
        return ""
    form = f" ({holds['form']})" if "form" in holds else ""
    return f"{holds['classes']:,} classes, {holds['circuits']:,} circuits{form}, "


def eccs_holds(eccs):
    return {"classes": len(eccs), "circuits": eccs.circuit_count()}


def eccs_saver(eccs):
    """Writes `eccs` as an ECCs file; returns what the file holds."""

    def save(path):
        eccs.dump_postcard(path)
        return eccs_holds(eccs)

    return save


# ------------------------------------------------------------------ inputs

MAX_IDENTITY_GATES = 20

# What an input position takes, named in messages.
EXPECTED = {"ECCs": "an ECCs file or a Quartz document", "prover": "a prover file"}
KIND_NAMES = {"ECCs": "ECCs file", "quartz": "Quartz document"}


class InputError(UsageError):
    """An input file that is missing, unreadable or not of the kind expected:
    exit status 2, reported on one line without the --help hint."""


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


def _loading_named_gates(dravik, load, path):
    """load(path), defining the NAMED_GATES first when the file names one of them."""
    try:
        return load(path)
    except dravik.InternalError as exc:
        if not names_a_named_gate(exc):
            raise
    define_named_gates(dravik)
    return load(path)


def read_input(dravik, path, expected):
    """(value, kind found) of an input file: an ECCs file or a Quartz document
    where `expected` is "ECCs" (kind "ECCs" or "quartz"), a prover file where
    it is "prover". InputError naming the kind found otherwise, on one line:
    "is a Quartz document", "is a prover file", "is not a dravik file"."""
    what = EXPECTED[expected]
    _readable(path, what)
    errors = (OSError, ValueError, dravik.InternalError)
    try:
        with open(path, "rb") as f:
            head = f.read(512).lstrip()
    except OSError as exc:
        raise InputError(f"cannot read {path!r}: {exc.strerror or exc}") from None
    if head.startswith((b"OPENQASM", b"//")) or b"qreg " in head:
        raise InputError(f"{path!r} is an OpenQASM file, not {what}")
    if head[:1] in (b"[", b"{"):  # JSON: a Quartz document, or not a file of ours
        try:
            eccs = _loading_named_gates(dravik, dravik.ECCs.from_quartz, path)
        except errors as exc:
            message = _one_line(exc)
            if isinstance(exc, OSError):
                raise InputError(f"cannot read {path!r}: {message}") from None
            if message.startswith("Not a Quartz ECC set: "):
                raise InputError(f"{path!r} is not a dravik file: {message[22:]}") from None
            raise InputError(f"{path!r} is a Quartz document that dravik cannot read: {message}") from None
        if expected != "ECCs":
            raise InputError(f"{path!r} is a Quartz document, not {what} ('dravik prove build {path} --save FILE' "
                             f"makes one)")
        return eccs, "quartz"
    loaders = {"ECCs": dravik.ECCs.from_postcard, "prover": dravik.IdentityProver.from_postcard}
    try:
        return _loading_named_gates(dravik, loaders[expected], path), expected
    except errors as exc:
        error = exc
    other = "prover" if expected == "ECCs" else "ECCs"
    try:
        _loading_named_gates(dravik, loaders[other], path)
    except errors:
        raise InputError(f"{path!r} is not a dravik file ({_one_line(error)})") from None
    if other == "prover":
        raise InputError(f"{path!r} is a prover file, not {what}")
    raise InputError(f"{path!r} is an ECCs file, not {what} ('dravik prove build {path} --save FILE' makes one)")


def read_eccs(dravik, path):
    """(ECCs, kind) of an ECCs file or a Quartz document; see read_input."""
    return read_input(dravik, path, "ECCs")


def read_prover(dravik, path):
    return read_input(dravik, path, "prover")[0]


def read_qasm(dravik, path):
    """The circuit of an OpenQASM 2.0 file; InputError naming the line of
    anything outside the subset dravik reads."""
    _readable(path, "an OpenQASM file")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except UnicodeDecodeError:
        text = None
    except OSError as exc:
        raise InputError(f"cannot read {path!r}: {exc.strerror or exc}") from None
    try:
        if text is not None:
            return dravik.Circ.from_qasm(text)
    except (ValueError, dravik.InternalError) as exc:
        error = f"{path!r}, {_one_line(exc)}"
    else:
        error = f"{path!r} is not an OpenQASM file (not UTF-8 text)"
    # A file of ours in the wrong place is named as such.
    for kind in ("ECCs", "prover"):
        try:
            _, found = read_input(dravik, path, kind)
        except InputError:
            continue
        found = {"ECCs": "an ECCs file", "quartz": "a Quartz document", "prover": "a prover file"}[found]
        raise InputError(f"{path!r} is {found}, not an OpenQASM file")
    raise InputError(error)
