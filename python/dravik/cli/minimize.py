"""`dravik prove minimize`: the rule set of the circuits a prover assumed."""
import collections
import time

from .common import (EXIT_FAILED, EXIT_OK, Failure, InputError, Outputs, Summary, UsageError, _one_line, _path,
                     add_resources, eccs_saver, read_eccs, read_prover)
from .files import add_quartz_options, quartz_writer
from .progress import Progress, _clock, _progress_mode
from .prove import _prove_command, add_limits, add_prover_progress, limits_of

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
    mini.add_argument("file", metavar="ECCS", type=_path,
                      help="the ECCs file or Quartz document the prover was built from")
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
    from .. import minimal

    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs --quartz OUT")
    outputs = Outputs()
    outputs.add("--quartz", args.quartz, "quartz", "quartz")
    outputs.add("--save", args.save, "save", "saved")
    outputs.check(inputs=[("ECCS", args.file), ("PROVER", args.prover)])
    eccs, _ = read_eccs(dravik, args.file)
    prover = read_prover(dravik, args.prover)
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
    gate_set = {str(g) for g in eccs.gates()}  # needed only to warn about swaps outside it
    if not outputs.write(ctx, {"quartz": quartz_writer(ctx, written, args.quartz_swaps, gate_set),
                               "save": eccs_saver(written)}):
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
    return eccs.circuit_count()


def _completeness_rows(s, identities, missing):
    by_length = collections.Counter(len(i) for i in missing)
    lengths = ", ".join(f"{by_length[n]} of {n} gates" for n in sorted(by_length))
    s.add("completeness", {"identities": len(identities), "derived": len(identities) - len(missing),
                           "underived": len(missing),
                           "underived_by_length": {str(n): by_length[n] for n in sorted(by_length)},
                           "underived_identities": [str(i) for i in missing]},
          "completeness", f"{len(identities) - len(missing)} of {len(identities)} identities derived"
          + (f"; not derived: {lengths}" if missing else ""))
