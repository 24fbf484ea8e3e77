"""Command line of dravik: `dravik --help`, or `python -m dravik --help`.

    dravik generate --gates h,cx,t,tdg --qubits 3 --max-size 4 --quartz eccs.json --save eccs.bin
    dravik show eccs.bin --min-size 2
    dravik convert eccs.bin --quartz eccs.json
    dravik gates

Each subcommand is a pair of functions: `add_NAME(sub, common)` declares its
parser and `run_NAME(args, ctx, dravik)` does the work and returns the exit
status. Each family of subcommands has its module: `search` (generate),
`files` (show, convert, gates), `prove` (the prove group) and `minimize`
(prove minimize). They share `common`: `Outputs` (output paths checked before
the work starts, every file attempted at the end), `Summary` (aligned rows or,
with --json, one JSON object), the errors and the input readers; and
`progress`: the progress display on standard error. A new subcommand adds its
pair to its family's module and one line to COMMANDS here.
"""
import argparse
import contextlib
import os
import sys

from .common import (BUILTIN_GATE_NAMES, EXIT_FAILED, EXIT_INTERRUPTED, EXIT_STATUS_HELP, EXIT_USAGE, Context,
                     Failure, InputError, OutputFailure, UsageError, _one_line, _Parser, _VersionAction,
                     limit_threads)
from .files import add_convert, add_gates, add_show, run_convert, run_gates, run_show
from .search import add_generate, run_generate
from .prove import add_prove

__all__ = ["BUILTIN_GATE_NAMES", "build_parser", "main"]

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
