"""The identity prover: `dravik prove build|axioms|check|proof`, the options
and helpers that `prove minimize` shares, and the `prove` group itself."""
import time

from .common import (EXIT_FAILED, EXIT_OK, KIND_NAMES, MAX_IDENTITY_GATES, PROVE_STATUS_HELP, Failure, HelpFormatter,
                     InputError, Outputs, Summary, UsageError, _Parser, _count, _one_line, _path, _subcommand,
                     add_resources, read_eccs, read_prover, read_qasm)
from .progress import Progress, _progress_mode

def target_identity(dravik, args):
    """(identity, circuits): the identity asked about, the circuit of
    --identity or the first circuit of --qasm followed by the inverse of the
    second, canonicalised (None when that is not an identity), and the
    circuits it was formed from."""
    if args.identity:
        sources = [read_qasm(dravik, args.identity)]
        circ = sources[0]
    else:
        sources = [read_qasm(dravik, path) for path in args.qasm]
        circ = sources[0] + sources[1].inverse()
    # Canonicalising tries every relabelling and rotation: refuse what the
    # prover could not take anyway before paying for it.
    gates = len(circ.remove_swaps())
    if gates >= MAX_IDENTITY_GATES:
        raise UsageError(f"the identity has {gates} gates (swaps folded into its permutation); the prover "
                         f"handles identities of fewer than {MAX_IDENTITY_GATES}")
    try:
        return circ.rotate_representative(), sources
    except dravik.InternalError as exc:
        if "not identity" in str(exc):
            return None, sources
        raise


def limits_of(args):
    from ..minimal import Limits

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
    "outside the gate set": (False, "gate {gate} is not in the rule set's gates {gates}"),
}


def foreign_gate(dravik, prover, sources):
    """The first gate of the circuits asked about that the rule set lacks
    (swaps aside: they fold into the permutation), or None."""
    gates = {str(g) for g in prover.gates()} | {"swap"}
    return next((str(i.gate) for c in sources for i in c if str(i.gate) not in gates), None)


def result_text(result, prover, sources):
    if result != "outside the gate set":
        return RESULTS[result][1]
    gates = ", ".join(str(g) for g in prover.gates()) or "(none)"
    return RESULTS[result][1].format(gate=foreign_gate(None, prover, sources), gates=gates)


def decide(dravik, prover, identity, sources, args):
    """What the prover says of `identity` (None when the circuits differ): a key of RESULTS."""
    if identity is None:
        return "not an identity" if args.identity else "not equivalent"
    if not len(identity):
        return "trivial"
    # No rule rewrites a gate the rule set does not have: no limits would help.
    if foreign_gate(dravik, prover, sources):
        return "outside the gate set"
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
        "Build an identity prover from the classes of an ECCs file (written by 'generate --save') or of a "
        "Quartz ECC-set document: every "
        "pair of circuits of a class becomes a rewrite rule, every further circuit of a class an identity "
        "circuit. The identities are added shortest first; each is searched for from those already known, "
        "and one the search cannot reach becomes an assumption (an axiom). A summary follows: classes, "
        "identities, assumptions, time and peak memory.\n\n"
        "On a terminal the prover shows its own progress displays on standard error.",
        "  dravik prove build eccs.bin --save rules.prover",
    )
    build.add_argument("file", metavar="ECCS", type=_path, help="an ECCs file or a Quartz document")
    build.add_argument("--save", metavar="FILE", type=_path,
                       help="save the prover (read it with the other 'prove' commands)")
    add_prover_progress(build)
    return build


def run_prove_build(args, ctx, dravik):
    from ..minimal import member_identities

    outputs = Outputs()
    outputs.add("--save", args.save, "save", "saved")
    outputs.check(inputs=[("ECCS", args.file)])
    eccs, kind = read_eccs(dravik, args.file)
    if eccs.nparams:
        raise InputError(f"{args.file!r} holds classes of symbolic gates ({eccs.nparams} symbols): the prover "
                         f"works with gates of fixed matrices only, not with symbolic gates")
    ctx.retain(eccs)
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
    s.add("kind", KIND_NAMES[kind], "kind")
    s.add("qubits", eccs.nqubits, "qubits")
    multi = len(eccs.where(2))
    s.add("classes", len(eccs), "classes", f"{len(eccs)} ({multi} with two or more circuits)")
    s.add("classes_multi", multi)
    s.add("circuits", eccs.circuit_count(), "circuits")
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
    prover = read_prover(dravik, args.file)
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
    prover = read_prover(dravik, args.file)
    identity, sources = target_identity(dravik, args)
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    ctx.progress.phase("searching")
    result = decide(dravik, prover, identity, sources, args)
    derivable, text = RESULTS[result][0], result_text(result, prover, sources)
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
    prover = read_prover(dravik, args.file)
    identity, sources = target_identity(dravik, args)
    ctx.progress = Progress(ctx.err, _progress_mode(args.progress, ctx.err), ctx.start)
    ctx.progress.phase("searching")
    result = decide(dravik, prover, identity, sources, args)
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
    derivable, text = RESULTS[result][0], result_text(result, prover, sources)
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
        if not outputs.write(ctx, {"dot": proof.dump_dot}):  # replaced only once complete
            status = EXIT_FAILED
        outputs.report(s)
    s.add("status", status)
    if ctx.as_json:
        ctx.emit(s.data, "")
    elif proof is not None:
        ctx.emit(None, proof.to_dot() if args.dot == "-" else str(proof))
    return status


# ------------------------------------------------------------ prove group


def add_prove(sub, common):
    from .minimize import add_prove_minimize, run_prove_minimize  # it builds on this module

    commands = [(add_prove_build, run_prove_build), (add_prove_axioms, run_prove_axioms),
                (add_prove_check, run_prove_check), (add_prove_proof, run_prove_proof),
                (add_prove_minimize, run_prove_minimize)]
    prove = sub.add_parser(
        "prove", help="build an identity prover, ask it about circuits, cut rule sets down",
        description=(
            "The identity prover turns the classes of an ECCs file into rewrite rules and identity circuits, "
            "adds the identities shortest first, and assumes those it cannot derive from the others: its "
            "axioms. Build it once ('build'), then list its axioms ('axioms'), ask whether two circuits are "
            "equal by its rules ('check') and how ('proof'), or write the smaller rule set of the classes and "
            "circuits it had to assume ('minimize')."),
        epilog=f"Run 'dravik prove COMMAND --help' for the options of a command.\n\n{PROVE_STATUS_HELP}",
        formatter_class=HelpFormatter,
    )
    group = prove.add_subparsers(dest="prove_command", metavar="COMMAND", parser_class=_Parser)
    group.required = True
    for add, run in commands:
        add(group, common).set_defaults(run=run)
    return prove
