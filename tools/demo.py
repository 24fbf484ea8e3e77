"""End-to-end demonstration run by `make demo` (after the Makefile has
installed the missing packages and built the module).

1. Lists the gate table and defines one custom gate by its matrix.
2. Runs the command line on a real gate set:
     python -m dravik generate --gates h,cx,t,tdg --qubits 3 --max-size 4 --check \
         --quartz out/demo/eccs.json --save out/demo/eccs.bin --quiet
   and shows its summary and the head of the Quartz JSON document (the swap-free form,
   which uses only the gates of the search).
3. Loads the saved file back and lists canonical identity circuits.
4. Builds an identity prover from the classes with `prove build`, lists the
   identities it could not derive from the others (its axioms, `prove axioms`)
   and asks it whether two circuits are equal by its rules (`prove check`).
5. Exports the longest proof among the derived identities and renders it
   with Graphviz (out/demo/proof.svg).
6. Writes the minimal rule set (`prove minimize`): the classes and circuits
   the prover had to assume, checked to derive every identity of the full set,
   and prints the counts of both sets.
7. Reads Quartz's own Clifford+T ECC set (tests/testdata/quartz) with `show`
   and converts it to an ECCs file with `convert --save`.
8. Optimises a benchmark circuit (tof_3, Clifford+T) with the classes of a
   search over {h, x, cx, t, tdg} on 3 qubits up to 6 gates as rewrite rules
   (`optimize`), and shows the counts before and after.
"""
import os
import pathlib
import subprocess
import sys

import numpy as np

import dravik
from dravik.cli import BUILTIN_GATE_NAMES

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "out" / "demo"


def gate_row(g: dravik.Gate, index: int) -> str:
    return f"{index:>5}  {str(g):<12} {g.nqargs:>5}  {g.adjoint()}"


print("Built-in gates:")
print(f"{'index':>5}  {'name':<12} {'arity':>5}  adjoint")
for index, name in enumerate(BUILTIN_GATE_NAMES):
    builtin = dravik.Gate.from_name(name)
    assert builtin is not None
    print(gate_row(builtin, index))

# A custom gate: the square root of X, defined by its matrix. Its adjoint is
# new too, so it is appended under the name with a dagger.
sx = dravik.Gate("v", [], np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]]) / 2)
print()
print("Custom gate defined by matrix:")
print(gate_row(sx, len(BUILTIN_GATE_NAMES)))
print(sx.matrix)

OUT.mkdir(parents=True, exist_ok=True)
quartz, save = OUT / "eccs.json", OUT / "eccs.bin"
cmd = [sys.executable, "-m", "dravik", "generate", "--gates", "h,cx,t,tdg", "--qubits", "3",
       "--max-size", "4", "--check", "--quartz", str(quartz.relative_to(ROOT)),
       "--save", str(save.relative_to(ROOT)), "--quiet"]
print()
print("$ python -m dravik " + " ".join(cmd[3:]))
sys.stdout.flush()
path = [os.path.abspath(p) for p in sys.path if p]
result = subprocess.run(cmd, cwd=ROOT, env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)))
if result.returncode != 0:
    sys.exit(result.returncode)

print()
print(f"Head of {quartz.relative_to(ROOT)} (swap-free: each group of circuits of a class that share a "
      "trailing permutation is one Quartz class):")
text = quartz.read_text()
print(text[:600] + ("..." if len(text) > 600 else ""))

loaded = dravik.ECCs.from_postcard(str(save))
multi = loaded.filter_single()
print()
print(f"Loaded {save.relative_to(ROOT)}: {len(loaded)} classes on {loaded.nqubits} qubits, "
      f"{len(multi)} with two or more circuits. The first of them:")
print(multi.to_list()[0])

identities = multi.to_identity_circuits()
distinct = sorted({ident for ident, _, _ in identities})
print()
print(f"Canonical identity circuits: {len(identities)} from the classes above, {len(distinct)} distinct. "
      "The shortest few:")
for ident in distinct[:5]:
    print(" ", ident)


def cli(*args: str, ok: tuple[int, ...] = (0,)) -> None:
    """Runs `python -m dravik ARGS` from the repository root, shown as typed."""
    print()
    print("$ python -m dravik " + " ".join(args))
    sys.stdout.flush()
    done = subprocess.run([sys.executable, "-m", "dravik", *args], cwd=ROOT,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)))
    if done.returncode not in ok:
        sys.exit(done.returncode)


def rel(p: pathlib.Path) -> str:
    return str(p.relative_to(ROOT))


rules = OUT / "rules.prover"
print()
print("The identity prover turns the classes into rewrite rules and keeps the identities it cannot derive "
      "from the others as axioms:")
cli("prove", "build", rel(save), "--save", rel(rules), "--quiet")
cli("prove", "axioms", rel(rules))
# A t on the control of cx passes through it: t, cx, t, cx equals t, t.
first, second = OUT / "first.qasm", OUT / "second.qasm"
first.write_text('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nt q[0];\ncx q[0],q[1];\nt q[0];\ncx q[0],q[1];\n')
second.write_text('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nt q[0];\nt q[0];\n')
cli("prove", "check", rel(rules), "--qasm", rel(first), rel(second))

prover = dravik.IdentityProver.from_postcard(str(rules))
assumed = prover.get_assumed()
derived = [ident for ident in distinct if ident not in assumed]
print()
print(f"Of the {len(distinct)} identities, {len(derived)} follow from the others by rewriting and "
      f"{len(assumed)} are assumed.")

# The derivation of one identity, as a DAG: the longest proof of the set.
# export_proof reports its progress on standard output; keep it out of the way.
sys.stdout.flush()
saved = os.dup(1)
with open(os.devnull, "w") as devnull:
    os.dup2(devnull.fileno(), 1)
    try:
        exported = [prover.export_proof(ident, 3, 100_000) for ident in derived]
    finally:
        os.dup2(saved, 1)
        os.close(saved)
proof = max((p for p in exported if p is not None), key=lambda p: len(p.raw))
print()
print(f"The longest proof ({len(proof.raw)} steps; each line an identity and the two it follows from):")
print(proof, end="")
dot_file, svg_file = OUT / "proof.dot", OUT / "proof.svg"
dot_file.write_text(proof.to_dot())
subprocess.run(["dot", "-Tsvg", "-o", str(svg_file), str(dot_file)], check=True)
print(f"Rendered with Graphviz: {svg_file.relative_to(ROOT)} (source {dot_file.relative_to(ROOT)})")

minimal_json, minimal_bin = OUT / "minimal.json", OUT / "minimal.bin"
print()
print("The minimal rule set keeps of each class the representative and the circuits whose identities the "
      "prover had to assume; --completeness checks that a prover built from it still derives every identity:")
cli("prove", "minimize", rel(save), rel(rules), "--quartz", rel(minimal_json), "--save", rel(minimal_bin),
    "--completeness", "--quiet", ok=(0, 1))
minimal = dravik.ECCs.from_postcard(str(minimal_bin))
print()
print(f"Full set:    {len(multi):>4} classes, {sum(len(e) for e in multi):>4} circuits, "
      f"{quartz.stat().st_size:>6} bytes of Quartz JSON")
print(f"Minimal set: {len(minimal):>4} classes, {sum(len(e) for e in minimal):>4} circuits, "
      f"{minimal_json.stat().st_size:>6} bytes of Quartz JSON")

clifford_t = ROOT / "tests" / "testdata" / "quartz" / "clifford_t_q3_n5.json"
print()
print("Quartz's own rule sets read directly: its Clifford+T set, largest class first:")
cli("show", rel(clifford_t), "--min-size", "2", "--top", "1")
cli("convert", rel(clifford_t), "--save", rel(OUT / "clifford_t.bin"))
# Optimising a circuit: the rules of a search over {h, x, cx, t, tdg} (3 qubits, up to 6 gates)
# rewrite tof_3 of the Clifford+T benchmarks; the result is checked by simulation before it is written.
rules6 = OUT / "rules6.bin"
print()
print("Optimising a circuit with the classes of a larger search as rewrite rules:")
cli("generate", "--gates", "h,x,cx,t,tdg", "--qubits", "3", "--max-size", "6", "--seed", "1",
    "--save", rel(rules6), "--quiet")
optimized = OUT / "tof_3.opt.qasm"
cli("optimize", "tools/data/tof_3.qasm", "--rules", rel(rules6), "-o", rel(optimized), "--time", "5",
    "--seed", "1", "--quiet")
before = dravik.WideCirc.from_qasm((ROOT / "tools" / "data" / "tof_3.qasm").read_text())
after = dravik.WideCirc.from_qasm(optimized.read_text())
print()
print(f"tof_3: {len(before)} gates before, {len(after)} after; the first lines of {rel(optimized)}:")
print("".join(optimized.read_text().splitlines(keepends=True)[:8]), end="")
