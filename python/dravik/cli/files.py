"""Files: `dravik show`, `dravik convert`, `dravik gates`, and the Quartz writer
that the other commands share."""
import warnings

from .common import (BUILTIN_GATE_NAMES, DEFAULT_PARAMS, EXIT_FAILED, EXIT_OK, KIND_NAMES, NAMED_GATES,
                     QUARTZ_GATE_NAMES, SYMBOLIC_KINDS, Failure, InputError, Outputs, Summary, UsageError, _count,
                     _gate_list, _one_line, _path, _subcommand, eccs_saver, lookup_gates, read_eccs, search_gate_set)


def quartz_writer(ctx, eccs, swaps, gate_set):
    """Writes the Quartz document (with or without swaps), returns what it
    holds, and warns about gate names Quartz misreads and, with swaps, about
    swap gates outside `gate_set` (display names; None when unknown)."""

    def write(path):
        # The method's own UserWarning about swaps would repeat the warning
        # below, which names the command's flags.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            eccs.dump_quartz(path, swaps=swaps)
        classes, circuits = eccs.quartz_counts(swaps)
        # A symbolic gate goes out under its kind, rz(θ0) as rz.
        names = {g.name if g.is_symbolic else str(g) for g in eccs.gates()}
        foreign = sorted(names - QUARTZ_GATE_NAMES)
        if foreign:
            ctx.message(f"warning: {path} uses gate names that Quartz's loader does not know "
                        f"and misreads: {', '.join(foreign)}")
        # A class written more than once (once per permutation) spells its
        # permutations out as swap gates.
        if swaps and gate_set is not None and "swap" not in gate_set and classes > len(eccs.where(2)):
            ctx.message(f"warning: {path} spells out qubit permutations as swap gates, which are "
                        f"not in the gate set: a Quartz context built from the gate set cannot load it "
                        f"(leave out --quartz-swaps for the swap-free form)")
        return {"classes": classes, "circuits": circuits, "form": "with swaps" if swaps else "swap-free"}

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


# ------------------------------------------------------------------- show


def add_show(sub, common):
    show = _subcommand(
        sub, common, "show", "summarise an ECCs file or a Quartz ECC-set document",
        "Read an ECCs file (the compact binary format of 'generate --save' and dravik.ECCs.dump_postcard) or a "
        "Quartz ECC-set JSON document, and show how many classes and circuits it holds per circuit length, "
        "then the largest classes. Filters select the classes first: --min-size keeps classes of at least N "
        "circuits, --gates keeps classes whose circuits use only the named gates (and their adjoints).",
        "  dravik show eccs.bin --min-size 2 --gates h,cx --top 3",
    )
    show.add_argument("file", metavar="FILE", type=_path, help="an ECCs file or a Quartz document")
    show.add_argument("--min-size", type=_count(1), default=1, metavar="N",
                      help="only classes with at least N circuits (default 1: all classes)")
    show.add_argument("--gates", type=_gate_list, metavar="NAMES",
                      help="only classes whose circuits use no gates but these (adjoints included), e.g. h,cx")
    show.add_argument("--top", type=_count(0), default=5, metavar="N",
                      help="how many of the largest classes to list, in full (default 5)")
    return show


def run_show(args, ctx, dravik):
    if args.gates:
        lookup_gates(dravik, args.gates)  # unknown names are usage errors, before the file is read
    eccs, kind = read_eccs(dravik, args.file)
    ctx.retain(eccs)
    allowed = None
    if args.gates:
        # Symbolic kinds with the file's own symbols.
        allowed = search_gate_set(lookup_gates(dravik, args.gates, params=max(eccs.nparams, DEFAULT_PARAMS)))
    # Counted natively: a member's own instructions, without the swaps that
    # materialise its permutation, which are not gates of the class.
    positions = eccs.where(args.min_size, allowed)
    selected = eccs if len(positions) == len(eccs) else eccs.take(positions)
    rows, sizes = selected.length_counts(), selected.sizes()
    try:
        largest = sorted(range(len(positions)), key=lambda i: -sizes[i])[: args.top]
        largest = [(positions[i], selected[i]) for i in largest]
        largest_text = [str(ecc) for _, ecc in largest]
    except dravik.InternalError as exc:  # a class without circuits, from a crafted file
        raise InputError(f"{args.file!r} is not a dravik file ({_one_line(exc)})") from None

    s = Summary("show")
    s.add("file", args.file, "file")
    s.add("kind", KIND_NAMES[kind], "kind")
    s.add("qubits", eccs.nqubits, "qubits")
    s.add("params", eccs.nparams, "symbols",
          ", ".join(f"θ{j}" for j in range(eccs.nparams)) if eccs.nparams else "none (gates with fixed matrices)")
    s.add("classes_in_file", len(eccs), "classes", f"{len(eccs):,} in the file, {len(positions):,} selected")
    s.add("classes", len(positions))
    s.add("circuits", selected.circuit_count(), "circuits", f"{selected.circuit_count():,}")
    s.add("by_length", [{"length": n, "classes": c, "circuits": m} for n, c, m in rows])
    s.add("largest", [{"index": i, "size": len(ecc), "circuits": [[str(x) for x in c.instrs] for c in ecc]}
                      for i, ecc in largest])
    text = s.text()
    if rows:
        text += "\nby length:\n  length   classes  circuits\n"
        text += "".join(f"  {n:>6} {c:>9} {m:>9}\n" for n, c, m in rows)
    if largest:
        text += "\nlargest classes (position in the file, circuits):\n"
        for (i, ecc), body in zip(largest, largest_text):
            text += f"#{i}, {len(ecc)} circuits: {body}\n"
    ctx.emit(s.data, text)
    return EXIT_OK


# ---------------------------------------------------------------- convert


def add_convert(sub, common):
    conv = _subcommand(
        sub, common, "convert", "convert between ECCs files and Quartz ECC-set documents",
        "Read an ECCs file (the compact binary format of 'generate --save') or a Quartz ECC-set JSON "
        "document and write its classes as a Quartz document (--quartz: the same document 'generate "
        "--quartz' writes, or with --quartz-swaps the form with swaps) and/or an ECCs file (--save). A Quartz "
        "class becomes one class; swap gates that end its circuits become their trailing permutations, so a "
        "document dravik wrote with swaps reads back as the classes it was written from. Output paths are "
        "checked before the file is read.",
        "  dravik convert eccs.bin --quartz eccs.json\n  dravik convert quartz_set.json --save set.bin",
    )
    conv.add_argument("file", metavar="FILE", type=_path, help="an ECCs file or a Quartz document")
    add_quartz_options(conv, "OUT")
    conv.add_argument("--save", metavar="OUT", type=_path,
                      help="write the classes as an ECCs file (read it with 'dravik show' or "
                           "dravik.ECCs.from_postcard)")
    return conv


def run_convert(args, ctx, dravik):
    if not args.quartz and not args.save:
        raise UsageError("nothing to write: give --quartz OUT and/or --save OUT")
    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs --quartz OUT")
    outputs = Outputs()
    outputs.add("--quartz", args.quartz, "quartz", "quartz")
    outputs.add("--save", args.save, "save", "saved")
    outputs.check(inputs=[("FILE", args.file)])
    eccs, kind = read_eccs(dravik, args.file)
    ctx.retain(eccs)
    gate_set = {str(g) for g in eccs.gates()}  # the search's, as far as used
    writers = {"quartz": quartz_writer(ctx, eccs, args.quartz_swaps, gate_set), "save": eccs_saver(eccs)}
    try:
        written = outputs.write(ctx, writers)
    except dravik.InternalError as exc:  # classes that break what the export assumes
        raise Failure(f"cannot convert {args.file!r}: {exc}") from None
    status = EXIT_OK if written else EXIT_FAILED
    s = Summary("convert")
    s.add("file", args.file, "file")
    s.add("kind", KIND_NAMES[kind], "kind")
    s.add("qubits", eccs.nqubits, "qubits")
    s.add("classes", len(eccs), "classes", f"{len(eccs):,}")
    s.add("circuits", eccs.circuit_count(), "circuits", f"{eccs.circuit_count():,}")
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
    text += (f"\nalso by name: {', '.join(NAMED_GATES)}; symbolic gates (one angle, a symbol θ0, θ1, ... or a "
             f"sum of two; with --params N symbols): {', '.join(SYMBOLIC_KINDS)}\n")
    ctx.emit({"command": "gates", "gates": rows, "named": list(NAMED_GATES), "symbolic": list(SYMBOLIC_KINDS)},
             text)
    return EXIT_OK
