"""The examples in the docstrings of the module run as written (doctest)."""
import doctest

import pytest

import dravik


def documented():
    """(qualified name, docstring) of every class and member that carries an example."""
    for name in dravik.__all__:
        cls = getattr(dravik, name)
        for attr, value in [("", cls), *((a, getattr(cls, a)) for a in vars(cls))]:
            doc = getattr(value, "__doc__", None)
            if isinstance(doc, str) and ">>>" in doc:
                yield f"{name}.{attr}".rstrip("."), doc


EXAMPLES = dict(documented())

# Methods whose use is not obvious from their signature: each shows how.
NEEDS_EXAMPLE = """
Gate.__init__ Gate.__call__ Gate.adjoint Gate.symbolic Gate.symbolic_set Instr.pass_mask Instr.apply_permutation
Circ.permut Circ.rotate Circ.inverse Circ.remove_swaps Circ.representative Circ.representative_with_perm
Circ.rotate_representative Circ.instrs_with_swaps Circ.unitary Circ.to_qasm Circ.from_qasm Circ.diagram
IdentityCirc.qargs_forward IdentityCirc.qargs_backward IdentityCirc.from_python IdentityCirc.diagram
Evaluator.evaluate Evaluator.initial_key
RawECCs.generate RawECCs.search RawECCs.simplify RawECCs.find_equivalents RawECCs.compute_next_key
RawECCs.switch_evaluator RawECCs.check_identity_subset
ECC.diagram ECCs.select ECCs.check ECCs.to_identity_circuits ECCs.dump_quartz
IdentityProver.build_from_eccs IdentityProver.prove_identity IdentityProver.export_proof
IdentityProver.add_identity IdentityProver.par_apply_rules Proof.to_dot
""".split()


def test_every_method_whose_use_is_not_obvious_has_an_example():
    assert sorted(set(NEEDS_EXAMPLE) - set(EXAMPLES)) == []


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_docstring_example(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # examples that write files write them here
    test = doctest.DocTestParser().get_doctest(EXAMPLES[name], {}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    out = []
    runner.run(test, out=out.append)
    assert runner.failures == 0, "".join(out)
