"""Gate names on the command line: the built-in table as --gates takes it,
the names Quartz's loader knows, lists of names, and the worker pool's size."""
import argparse
import os

QUARTZ_GATE_NAMES = frozenset(
    ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "cx", "cz", "swap", "sx", "sxdg", "ch", "ccx", "ccz"]
)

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



def lookup_gates(dravik, names, what="gate"):
    """Gates by display name, each once, in the given order; usage error for an unknown name."""
    from .common import UsageError  # common re-exports this module

    gates = []
    for name in names:
        gate = dravik.Gate.from_name(name)
        if gate is None:
            raise UsageError(f"unknown {what} {name!r}; built-in gates: {', '.join(BUILTIN_GATE_NAMES)}")
        if gate not in gates:
            gates.append(gate)
    return gates


def search_gate_set(gates):
    """The gate set of the search: the given gates plus missing adjoints."""
    out = list(gates)
    for g in [g.adjoint() for g in gates]:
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
