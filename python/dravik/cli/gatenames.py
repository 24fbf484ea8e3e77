"""Gate names on the command line: the built-in table as --gates takes it,
the names Quartz's loader knows, lists of names, and the worker pool's size."""
import argparse
import os

QUARTZ_GATE_NAMES = frozenset(
    ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "cx", "cz", "swap", "sx", "sxdg", "ch", "ccx", "ccz",
     "rz", "rx", "ry", "u1", "p"]  # the last five as symbolic gates, which Quartz writes by kind
)

# Gates whose angle is a sum of symbols θ0, θ1, ...: named bare in --gates,
# each stands for its gate with every symbol and every sum of two symbols.
SYMBOLIC_KINDS = ("rz", "rx", "ry", "p", "u1")
MAX_PARAMS = 4
DEFAULT_PARAMS = 2

BUILTIN_GATE_NAMES = ["i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap",
                      "t1/2", "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)",
                      "rz(-pi/16)"]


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
    """Whether a load (of an ECCs or prover file, or a Quartz document) failed on a gate of
    NAMED_GATES that this process has not defined."""
    text = str(exc)
    return any(text == f"Failed to deserialize Gate16 from {name}" or
               f'"{name}": no gate of dravik\'s gate table has this name' in text for name in NAMED_GATES)


def lookup_gates(dravik, names, what="gate", params=DEFAULT_PARAMS):
    """Gates by display name, each once, in the given order; usage error for an unknown name.
    A symbolic kind (rz, rx, ry, p, u1) stands for its gates with `params` symbols."""
    from .common import UsageError  # common re-exports this module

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
