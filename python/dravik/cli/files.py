"""Files: `dravik show`, `dravik convert`, `dravik gates`, and the Quartz writer
that the other commands share."""
import collections

from .common import (BUILTIN_GATE_NAMES, DEFAULT_PARAMS, EXIT_FAILED, EXIT_OK, NAMED_GATES, QUARTZ_GATE_NAMES,
                     SYMBOLIC_KINDS, Failure, Outputs, Summary, _count, _gate_list, _path, _subcommand, load_eccs,
                     lookup_gates, search_gate_set)

def exported_gate_names(multi_classes):
    """Display names of the gates that the Quartz export with swaps of the classes uses."""
    names = set()
    for ecc in multi_classes:
        for circ in ecc.circuits():
            # A symbolic gate goes out under its kind, rz(θ0) as rz.
            names.update(instr.gate.name if instr.gate.is_symbolic else str(instr.gate) for instr in circ)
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
    if args.gates:
        lookup_gates(dravik, args.gates)  # unknown names are usage errors, before the file is read
    eccs = load_eccs(dravik, args.file)
    allowed = None
    if args.gates:
        # Symbolic kinds with the file's own symbols.
        allowed = {str(g) for g in search_gate_set(lookup_gates(dravik, args.gates,
                                                                params=max(eccs.nparams, DEFAULT_PARAMS)))}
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
    s.add("params", eccs.nparams, "symbols",
          ", ".join(f"θ{j}" for j in range(eccs.nparams)) if eccs.nparams else "none (gates with fixed matrices)")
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
    try:
        written = outputs.write(ctx, {"quartz": quartz_writer(ctx, eccs, args.quartz_swaps, gate_set)})
    except dravik.InternalError as exc:  # classes that break what the export assumes
        raise Failure(f"cannot convert {args.file!r}: {exc}") from None
    status = EXIT_OK if written else EXIT_FAILED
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
    text += (f"\nalso by name: {', '.join(NAMED_GATES)}; symbolic gates (one angle, a symbol θ0, θ1, ... or a "
             f"sum of two; with --params N symbols): {', '.join(SYMBOLIC_KINDS)}\n")
    ctx.emit({"command": "gates", "gates": rows, "named": list(NAMED_GATES), "symbolic": list(SYMBOLIC_KINDS)},
             text)
    return EXIT_OK
