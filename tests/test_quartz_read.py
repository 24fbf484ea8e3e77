"""Reading Quartz ECC-set documents: `ECCs.from_quartz`, and the command line
taking them wherever it takes an ECCs file. Checked against what was written
(both forms of dravik's export, compared member by member with the classes
they came from) and against Quartz's own files in tests/testdata/quartz."""
import json
import pathlib

import pytest

import dravik
from cli_support import run

QUARTZ = pathlib.Path(__file__).resolve().parent / "testdata" / "quartz"
GATES = ("h", "cx", "t", "tdg")


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """A search's classes and the Quartz documents of both forms: (eccs, {swaps: path})."""
    raw, _ = dravik.RawECCs.generate(dravik.Evaluator(3, seed=4), [dravik.Gate.from_name(n) for n in GATES], 4)
    eccs = raw.simplify()
    d = tmp_path_factory.mktemp("quartz_read")
    paths = {swaps: d / f"{swaps}.json" for swaps in (True, False)}
    for swaps, path in paths.items():
        eccs.dump_quartz(str(path), swaps=swaps)
    return eccs, paths


def members(eccs):
    return [[(list(c.instrs), c.perm) for c in ecc] for ecc in eccs]


def test_with_swaps_reads_back_as_the_classes_written(written):
    eccs, paths = written
    back = dravik.ECCs.from_quartz(str(paths[True]))
    multi = eccs.filter_single()
    # The same classes: every member with its permutation relative to the
    # first member's (which circuits() spells out as swaps) ...
    assert [e.circuits() for e in back] == [e.circuits() for e in multi]
    assert back.nqubits == eccs.nqubits
    # ... and as members: the permutation is no longer spelt out as gates.
    assert [[list(c.instrs) for c in e] for e in back] == [[list(c.instrs) for c in e] for e in multi]
    assert all(e[0].perm == tuple(range(eccs.nqubits)) for e in back)
    # Counted as written: one Quartz class per variant.
    doc = json.loads(paths[True].read_text())[1]
    assert eccs.quartz_counts(True) == (len(doc), sum(len(v) for v in doc.values())) != (len(back), 0)


def test_swap_free_reads_back_as_its_groups(written):
    eccs, paths = written
    back = dravik.ECCs.from_quartz(str(paths[False]))
    expected = []  # each group of two or more members sharing a permutation, as they stand
    for ecc in eccs.filter_single():
        groups = {}
        for c in ecc:
            groups.setdefault(c.perm, []).append((list(c.instrs), tuple(range(eccs.nqubits))))
        expected += [g for g in groups.values() if len(g) >= 2]
    assert members(back) == expected
    doc = json.loads(paths[False].read_text())[1]
    assert eccs.quartz_counts(False) == (len(doc), sum(len(v) for v in doc.values())) == \
        (len(back), back.circuit_count())
    # Written again and read again: nothing changes any more.
    again = paths[False].with_name("again.json")
    back.dump_quartz(str(again), swaps=False)
    assert dravik.ECCs.from_quartz(str(again)) == back


def test_quartz_own_clifford_t_set():
    eccs = dravik.ECCs.from_quartz(str(QUARTZ / "clifford_t_q3_n5.json"))
    doc = json.loads((QUARTZ / "clifford_t_q3_n5.json").read_text())[1]
    assert (len(eccs), eccs.circuit_count(), eccs.nqubits) == (len(doc), 2809, 3) == (1293, 2809, 3)
    assert [str(g) for g in eccs.gates()] == ["h", "x", "t", "tdg", "cx"]
    assert eccs.check() == []  # each class one operator up to phase on fresh random states
    # A class as Quartz wrote it: key "0_2" is t x = x tdg.
    assert [[str(i) for i in c.instrs] for c in eccs[0]] == [["t(0)", "x(0)"], ["x(0)", "tdg(0)"]]
    assert [len(c) for c in eccs[0]] == [len(c[1]) for c in doc["0_2"]]


@pytest.mark.parametrize("name", ["nam_q2_n2.json", "nam_q3_n3.json"])
def test_parameters_are_refused_at_the_first_class_and_gate(name):
    with pytest.raises(ValueError) as exc:
        dravik.ECCs.from_quartz(str(QUARTZ / name))
    key = next(k for k, cs in json.loads((QUARTZ / name).read_text())[1].items()
               if any(g[0] == "rz" for c in cs for g in c[1]))
    assert str(exc.value).startswith(f'Quartz class "{key}", circuit ')
    assert '"rz": takes parameter "P' in str(exc.value)
    with pytest.raises(OSError, match="Failed to open file: "):
        dravik.ECCs.from_quartz(str(QUARTZ / "missing.json"))


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Files of every kind the command line meets."""
    d = tmp_path_factory.mktemp("kinds")
    assert run("generate", "--gates", "h,cx,t", "--qubits", "2", "--max-size", "3", "--seed", "2",
               "--save", str(d / "eccs.bin"), "--quartz", str(d / "q.json")).returncode == 0
    assert run("prove", "build", str(d / "eccs.bin"), "--save", str(d / "rules.prover")).returncode == 0
    (d / "junk.bin").write_bytes(bytes(range(7, 200)))
    (d / "other.json").write_text('{"a": 1}')
    (d / "a.qasm").write_text('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nh q[0];\n')
    (d / "nam.json").write_bytes((QUARTZ / "nam_q2_n2.json").read_bytes())
    return d


NOT_ECCS = "not an ECCs file or a Quartz document"


@pytest.mark.parametrize("args, needle", [
    (["show", "rules.prover"], f"'rules.prover' is a prover file, {NOT_ECCS}"),
    (["show", "junk.bin"], "'junk.bin' is not a dravik file (Failed to "),
    (["show", "other.json"], "'other.json' is not a dravik file: the document is an object, not an array"),
    (["show", "nam.json"], "'nam.json' is a Quartz document that dravik cannot read: Quartz class \"1_2\", "
                           "circuit 0, gate 0 \"rz\": takes parameter \"P0\""),
    (["show", "a.qasm"], f"'a.qasm' is an OpenQASM file, {NOT_ECCS}"),
    (["convert", "rules.prover", "--save", "x.bin"], f"'rules.prover' is a prover file, {NOT_ECCS}"),
    (["convert", "nam.json", "--save", "x.bin"], "'nam.json' is a Quartz document that dravik cannot read"),
    (["prove", "build", "rules.prover"], f"'rules.prover' is a prover file, {NOT_ECCS}"),
    (["prove", "build", "junk.bin"], "'junk.bin' is not a dravik file ("),
    (["prove", "axioms", "q.json"], "'q.json' is a Quartz document, not a prover file ('dravik prove build q.json"),
    (["prove", "axioms", "eccs.bin"], "'eccs.bin' is an ECCs file, not a prover file ('dravik prove build eccs.bin"),
    (["prove", "check", "junk.bin", "--qasm", "a.qasm", "a.qasm"], "'junk.bin' is not a dravik file ("),
    (["prove", "proof", "q.json", "--qasm", "a.qasm", "a.qasm"], "'q.json' is a Quartz document, not a prover file"),
    (["prove", "minimize", "q.json", "eccs.bin"], "'eccs.bin' is an ECCs file, not a prover file"),
    (["prove", "minimize", "rules.prover", "rules.prover"], f"'rules.prover' is a prover file, {NOT_ECCS}"),
    (["prove", "check", "rules.prover", "--qasm", "a.qasm", "q.json"],
     "'q.json' is a Quartz document, not an OpenQASM file"),
    (["prove", "check", "rules.prover", "--identity", "eccs.bin"], "'eccs.bin' is an ECCs file, not an OpenQASM file"),
])
def test_every_command_names_the_kind_it_found(files, args, needle):
    r = run(*args, cwd=files)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.count("\n") == 1 and needle in r.stderr, r.stderr


def test_commands_take_quartz_documents(files, tmp_path):
    """show, convert and the prove commands on the document as on the file it came from."""
    d = files
    r = run("convert", str(d / "q.json"), "--save", str(tmp_path / "back.bin"), "--json")
    assert r.returncode == 0, r.stderr
    data = json.loads(r.stdout)
    back = dravik.ECCs.from_postcard(str(tmp_path / "back.bin"))
    assert data["kind"] == "Quartz document" and data["classes"] == len(back)
    assert data["outputs"]["save"]["classes"] == len(back) and data["outputs"]["save"]["circuits"] == \
        back.circuit_count()
    shown = json.loads(run("show", str(d / "q.json"), "--json").stdout)
    assert (shown["classes"], shown["circuits"]) == (len(back), back.circuit_count())
    built = json.loads(run("prove", "build", str(d / "q.json"), "--save", str(tmp_path / "q.prover"),
                           "--json").stdout)
    assert built["kind"] == "Quartz document"
    prover = dravik.IdentityProver.build_from_eccs(back)
    assert dravik.IdentityProver.from_postcard(str(tmp_path / "q.prover")).get_assumed() == prover.get_assumed()
    r = run("prove", "minimize", str(d / "q.json"), str(tmp_path / "q.prover"), "--quartz", str(tmp_path / "m.json"),
            "--json")
    assert r.returncode == 0, r.stderr
    m = json.loads(r.stdout)
    doc = json.loads((tmp_path / "m.json").read_text())[1]
    assert m["outputs"]["quartz"]["classes"] == len(doc)
    assert m["outputs"]["quartz"]["circuits"] == sum(len(v) for v in doc.values())
