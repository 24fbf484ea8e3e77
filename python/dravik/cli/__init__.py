"""Command line of dravik: `dravik --help`, or `python -m dravik --help`.

    dravik generate --gates h,cx,t,tdg --qubits 3 --max-size 4 --quartz eccs.json --save eccs.bin
    dravik show eccs.bin --min-size 2
    dravik convert eccs.bin --quartz eccs.json
    dravik gates
    dravik optimize circuit.qasm --rules eccs.bin -o circuit.opt.qasm --time 10

Each subcommand is a pair of functions: `add_NAME(sub, common)` declares its
parser and `run_NAME(args, ctx, dravik)` does the work and returns the exit
status. Each family of subcommands has its module: `search` (generate),
`files` (show, convert, gates), `prove` (the prove group), `minimize`
(prove minimize) and `optimize` (optimize). They share `common`: `Outputs` (output paths checked before
the work starts, every file attempted at the end, what each file holds),
`Summary` (aligned rows or, with --json, one JSON object), the errors and the
input readers (ECCs files, Quartz documents, prover files, OpenQASM);
`gatenames`: gate names and lists of them; and `progress`: the progress
display on standard error. A new subcommand adds its
pair to its family's module and one line to COMMANDS here.
"""
import argparse
import contextlib
import importlib
import os
import sys

from .common import (BUILTIN_GATE_NAMES, EXIT_FAILED, EXIT_INTERRUPTED, EXIT_STATUS_HELP, EXIT_USAGE, Context,
                     Failure, HelpFormatter, InputError, OutputFailure, UsageError, _one_line, _Parser,
                     _VersionAction, limit_threads)

__all__ = ["BUILTIN_GATE_NAMES", "build_parser", "main", "run"]

# ------------------------------------------------------------------- main

# (name, module, parser function, run function): a command's module is
# imported only when the command is built, so a run loads only its own.
COMMANDS = [("generate", "search", "add_generate", "run_generate"), ("show", "files", "add_show", "run_show"),
            ("convert", "files", "add_convert", "run_convert"), ("gates", "files", "add_gates", "run_gates"),
            ("prove", "prove", "add_prove", None),
            ("optimize", "optimize", "add_optimize", "run_optimize")]


def _command_word(argv):
    """The subcommand `argv` names, or None (help, version, nothing, a typo)."""
    for arg in argv:
        if not arg.startswith("-"):
            return arg if any(arg == c[0] for c in COMMANDS) else None
        if arg in ("-h", "--help", "--version"):
            return None
    return None


def build_parser(prog="dravik", argv=None):
    """The parser; with `argv`, only the command it names is built in full
    (every run builds its parser, so the others are left as names)."""
    parser = _Parser(
        prog=prog,
        description="Discover equivalences between small quantum circuits.",
        epilog=f"Run '{prog} COMMAND --help' for the options of a command.\n\n{EXIT_STATUS_HELP}",
        formatter_class=HelpFormatter,
    )
    parser.add_argument("--version", action=_VersionAction, help="print the version and exit")
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--json", action="store_true",
                        help="write the result as one JSON object on standard output")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    sub.required = True
    wanted = None if argv is None else _command_word(argv)
    for name, module, add, run in COMMANDS:
        if wanted is not None and name != wanted:
            sub.add_parser(name)
            continue
        module = importlib.import_module(f"{__name__}.{module}")
        command = getattr(module, add)(sub, common)
        if run:  # a group's commands set their own
            command.set_defaults(run=getattr(module, run))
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


def _silence_std(fds=(1, 2)):
    """After a broken pipe or a full standard output: later writes (and the
    flush at exit of what is still buffered) go nowhere."""
    null = os.open(os.devnull, os.O_WRONLY)
    for fd in fds:
        with contextlib.suppress(OSError):
            os.dup2(null, fd)
    os.close(null)


def _default_prog():
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "dravik"
    return "python -m dravik" if name in ("__main__.py", "-m", "-c") else name


def main(argv=None, prog=None, _retained=None):
    _ensure_std_fds()
    out = sys.stdout if sys.stdout is not None else open(os.devnull, "w")
    err = sys.stderr if sys.stderr is not None else open(os.devnull, "w")
    prog = prog or _default_prog()
    ctx = Context(prog, out, err, False, _retained)
    try:
        args = build_parser(prog, sys.argv[1:] if argv is None else argv).parse_args(argv)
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
    except OutputFailure as exc:
        _silence_std((1,))
        with contextlib.suppress(OSError):
            ctx.message(f"{ctx.prog}: error: {exc}")
        return EXIT_FAILED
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
    except BaseException as exc:
        # A failed internal check of the native module (a value that breaks
        # what a method assumes) is one line too, never a traceback.
        native = sys.modules.get("dravik")
        if native is None or not isinstance(exc, getattr(native, "InternalError", ())):
            raise
        with contextlib.suppress(OSError):
            ctx.message(f"{ctx.prog}: error: {_one_line(exc)}")
        return EXIT_FAILED


def run(prog=None):
    """The program: `main`, then an exit that skips the interpreter's
    teardown and the freeing of the command's results, which cost a short
    command as much as its own work. Nothing is left to them: output files
    are complete when written, and standard output and standard error are
    flushed here."""
    retained = []  # what the command built, never freed: the process ends first
    status = main(prog=prog, _retained=retained)
    for stream in (sys.stdout, sys.stderr):
        try:
            stream and stream.flush()
        except (OSError, ValueError):
            status = status or EXIT_FAILED
    os._exit(status)
