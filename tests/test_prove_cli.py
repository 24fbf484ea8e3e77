"""The `prove` commands of the command line, run as `python -m dravik prove ...` in a subprocess."""
import json
import os
import signal
import subprocess
import sys

import pytest

import dravik
from cli_support import run, run_on_terminal, summary
from dravik.minimal import Limits, member_identities

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\n'

CIRCUITS = {
    "hch": "h q[0]; cx q[0],q[1]; h q[0];",
    "hch_hh": "h q[0]; cx q[0],q[1]; h q[0]; h q[1]; h q[1];",
    "hct": "h q[0]; cx q[0],q[1]; t q[0];",
    "swap": "swap q[0],q[1];",
    "swap_r": "swap q[1],q[0];",
    "xx": "x q[0]; x q[0];",  # x is outside the gate set: no rule touches it
    "tt": "t q[0]; t q[0];",
    "s": "s q[0];",  # t t = s, but s is outside the gate set
    "empty": "",
    "h": "h q[0];",
    "h20": "h q[0]; " * 20,
    "bad": "measure q[0] -> c[0];",
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """An ECCs file of {h, cx, t, tdg} on 3 qubits up to 4 gates, its prover, and small OpenQASM files."""
    d = tmp_path_factory.mktemp("prove")
    r = run("generate", "--gates", "h,cx,t", "--qubits", "3", "--max-size", "4", "--seed", "11",
            "--save", str(d / "eccs.bin"))
    assert r.returncode == 0, r.stderr
    r = run("prove", "build", str(d / "eccs.bin"), "--save", str(d / "rules.prover"))
    assert r.returncode == 0, r.stderr
    for name, body in CIRCUITS.items():
        (d / f"{name}.qasm").write_text(HEADER + body.replace("; ", ";\n") + "\n")
    (d / "binary.qasm").write_bytes(b"\xff\xfe\x00")
    # An identity derived only by a search that gets some room.
    prover = dravik.IdentityProver.from_postcard(str(d / "rules.prover"))
    identities = sorted(member_identities(dravik.ECCs.from_postcard(str(d / "eccs.bin"))), key=len)
    needs_search = next(i for i in identities if prover.prove_identity(i, 0, 0) is not None
                        and prover.prove_identity(i, 3, 100_000) is None and i not in prover.get_assumed())
    (d / "needs_search.qasm").write_text(needs_search.inner.to_qasm())
    return d


def test_build_summary_counts_what_the_prover_holds(files, tmp_path):
    eccs = dravik.ECCs.from_postcard(str(files / "eccs.bin"))
    saved = dravik.IdentityProver.from_postcard(str(files / "rules.prover"))
    identities = len(member_identities(eccs))
    r = run("prove", "build", str(files / "eccs.bin"), "--save", str(tmp_path / "p"), "--json")
    assert (r.returncode, r.stderr) == (0, "")  # piped: no progress unless asked
    data = json.loads(r.stdout)
    assert (data["command"], data["status"], data["qubits"]) == ("prove build", 0, 3)
    assert (data["classes"], data["classes_multi"]) == (len(eccs), len(eccs.filter_single()))
    assert data["circuits"] == sum(len(e) for e in eccs)
    assert (data["identities"], data["assumptions"]) == (identities, len(saved.get_assumed()))
    assert data["derived"] == identities - len(saved.get_assumed()) > 0
    assert data["outputs"]["save"] == {"path": str(tmp_path / "p"), "written": True,
                                       "bytes": (tmp_path / "p").stat().st_size}
    assert dravik.IdentityProver.from_postcard(str(tmp_path / "p")).get_assumed() == saved.get_assumed()
    assert data["build_s"] >= 0 and data["peak_memory_mib"] > 0

    text = run("prove", "build", str(files / "eccs.bin"), "--progress", "lines")
    s = summary(text.stdout)
    assert s["assumptions"] == str(len(saved.get_assumed())) and s["identities"] == str(identities)
    assert text.stderr.startswith(f"Building identity prover from {len(eccs)} ECCs\n")
    assert "Proving Identities\n" in text.stderr


def test_axioms_as_text_and_qasm(files):
    axioms = dravik.IdentityProver.from_postcard(str(files / "rules.prover")).get_assumed()
    r = run("prove", "axioms", str(files / "rules.prover"))
    assert r.returncode == 0 and r.stdout.splitlines() == [str(a) for a in axioms]
    blocks = run("prove", "axioms", str(files / "rules.prover"), "--qasm").stdout.split("\n\n")
    assert len(blocks) == len(axioms)
    for i, (block, axiom) in enumerate(zip(blocks, axioms), 1):
        assert block.startswith(f"// axiom {i} of {len(axioms)}: {axiom}\nOPENQASM 2.0;")
        assert dravik.Circ.from_qasm(block).rotate_representative() == axiom  # reads back as the same identity
    data = json.loads(run("prove", "axioms", str(files / "rules.prover"), "--json").stdout)
    assert data["count"] == len(axioms) and [a["identity"] for a in data["axioms"]] == [str(a) for a in axioms]
    (files / "axiom.qasm").write_text(blocks[-1])


@pytest.mark.parametrize("target, args, status, result", [
    (["--qasm", "hch", "hch_hh"], [], 0, "derivable"),
    (["--qasm", "hch", "hct"], [], 1, "not equivalent"),
    (["--qasm", "swap", "swap_r"], [], 0, "trivial"),
    (["--qasm", "xx", "empty"], [], 1, "outside the gate set"),
    (["--qasm", "tt", "s"], [], 1, "outside the gate set"),
    (["--identity", "needs_search"], [], 0, "derivable"),
    (["--identity", "needs_search"], ["--additional-size", "0", "--count-limit", "0"], 1, "not derivable"),
    (["--identity", "axiom"], [], 0, "axiom"),
    (["--identity", "h"], [], 1, "not an identity"),
])
def test_check_answers(files, target, args, status, result):
    target = [t if t.startswith("--") else str(files / f"{t}.qasm") for t in target]
    if result == "axiom":
        test_axioms_as_text_and_qasm(files)  # writes axiom.qasm
    r = run("prove", "check", str(files / "rules.prover"), *target, *args, "--json")
    assert (r.returncode, r.stderr) == (status, ""), r.stderr
    data = json.loads(r.stdout)
    assert (data["result"], data["derivable"], data["status"]) == (result, status == 0, status)
    text = run("prove", "check", str(files / "rules.prover"), *target, *args)
    assert text.returncode == status
    row = summary(text.stdout)["result"]
    if result == "outside the gate set":  # named as written in the circuits, not as in the identity
        gate = "x" if target[1].endswith("xx.qasm") else "s"
        assert row == f"gate {gate} is not in the rule set's gates h, t, tdg, cx", row
    else:
        assert row.startswith("derivable" if status == 0 else "not ")


def test_check_and_proof_agree_with_the_library(files, tmp_path):
    prover = dravik.IdentityProver.from_postcard(str(files / "rules.prover"))
    a, b = (dravik.Circ.from_qasm((files / f"{n}.qasm").read_text()) for n in ("hch", "hch_hh"))
    identity = (a + b.inverse()).rotate_representative()
    pair = ["--qasm", str(files / "hch.qasm"), str(files / "hch_hh.qasm")]
    data = json.loads(run("prove", "check", str(files / "rules.prover"), *pair, "--json").stdout)
    assert (data["identity"], data["gates"]) == (str(identity), len(identity))

    expected = prover.export_proof(identity, 3, 100_000)
    dot = tmp_path / "proof.dot"
    r = run("prove", "proof", str(files / "rules.prover"), *pair, "--dot", str(dot))
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == str(expected)  # the export's own progress lines never reach stdout
    assert dot.read_text() == expected.to_dot()
    assert run("prove", "proof", str(files / "rules.prover"), *pair, "--dot", "-").stdout == expected.to_dot()
    data = json.loads(run("prove", "proof", str(files / "rules.prover"), *pair, "--json").stdout)
    assert data["steps"] == len(expected.raw) and data["assumed"] == sum(d is None for _, d in expected.raw)
    assert data["entries"] == [{"identity": str(i), "from": None if d is None else list(d)} for i, d in expected.raw]

    # An axiom is its own proof; a circuit pair that differs has none.
    test_axioms_as_text_and_qasm(files)
    r = run("prove", "proof", str(files / "rules.prover"), "--identity", str(files / "axiom.qasm"))
    assert r.returncode == 0 and r.stdout == f"0: {prover.get_assumed()[-1]} <- ASSUME\n"
    r = run("prove", "proof", str(files / "rules.prover"), "--qasm", str(files / "xx.qasm"), str(files / "empty.qasm"),
            "--dot", str(tmp_path / "never.dot"))
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "python -m dravik prove proof: gate x is not in the rule set's gates h, t, tdg, cx\n"
    assert not (tmp_path / "never.dot").exists()


def assert_sound(selection, full):
    """Every circuit of `selection` is a member of `full`, in its class."""
    class_of = {member: k for k, ecc in enumerate(full) for member in ecc}
    origins = [{class_of[member] for member in ecc} for ecc in selection]
    assert all(len(o) == 1 for o in origins) and len({o.pop() for o in origins}) == len(selection)


def test_minimize_writes_a_sound_set_and_completes_it(files, tmp_path):
    full = dravik.ECCs.from_postcard(str(files / "eccs.bin"))
    out = {name: tmp_path / name for name in ("m.json", "m.bin", "c.bin")}
    r = run("prove", "minimize", str(files / "eccs.bin"), str(files / "rules.prover"),
            "--quartz", str(out["m.json"]), "--save", str(out["m.bin"]), "--completeness", "--json")
    assert r.returncode in (0, 1) and r.stderr == ""
    data = json.loads(r.stdout)
    minimal = dravik.ECCs.from_postcard(str(out["m.bin"]))
    assert_sound(minimal, full)
    assert data["minimal"] == {"classes": len(minimal), "circuits": sum(len(e) for e in minimal)}
    assert data["full"]["classes"] == len(full.filter_single()) > len(minimal)
    # The Quartz document: swap-free, the gates of the search only, written beside the binary file.
    doc = json.loads(out["m.json"].read_text())
    assert data["outputs"]["quartz"]["bytes"] == out["m.json"].stat().st_size
    assert {g[0] for cs in doc[1].values() for _, gates in cs for g in gates} <= {"h", "cx", "t", "tdg"}
    c = data["completeness"]
    assert c["derived"] + c["underived"] == c["identities"] == len(member_identities(full))
    assert data["status"] == (1 if c["underived"] else 0) == r.returncode

    r = run("prove", "minimize", str(files / "eccs.bin"), str(files / "rules.prover"), "--complete",
            "--save", str(out["c.bin"]), "--count-limit", "5000")
    assert r.returncode == 0, r.stderr
    s = summary(r.stdout)
    assert s["completeness"] == f"{c['identities']} of {c['identities']} identities derived"
    completed = dravik.ECCs.from_postcard(str(out["c.bin"]))
    assert_sound(completed, full)
    prover = dravik.IdentityProver.build_from_eccs(completed)
    axioms = prover.get_assumed()
    limits = Limits(3, 5000)
    assert all(i in axioms or prover.prove_identity(i, *limits) is None for i in member_identities(full))


def test_minimize_refuses_a_prover_of_other_classes(files, tmp_path):
    other = tmp_path / "other.bin"
    assert run("generate", "--gates", "x,cz", "--qubits", "2", "--max-size", "3", "--save", str(other)).returncode == 0
    assert run("prove", "build", str(other), "--save", str(tmp_path / "other.prover")).returncode == 0
    r = run("prove", "minimize", str(files / "eccs.bin"), str(tmp_path / "other.prover"))
    assert (r.returncode, r.stdout) == (2, "") and r.stderr.count("\n") == 1
    assert "assumptions of" in r.stderr and "is an identity of" in r.stderr


@pytest.mark.parametrize("args, needle", [
    (["prove"], "the following arguments are required: COMMAND"),
    (["prove", "build", "{d}/missing.bin"], "'{d}/missing.bin': no such file"),
    (["prove", "build", "{d}"], "'{d}' is a directory, not an ECCs file or a Quartz document"),
    (["prove", "build", "{d}/rules.prover"], "is a prover file, not an ECCs file or a Quartz document"),
    (["prove", "build", "{d}/hch.qasm"], "is an OpenQASM file, not an ECCs file or a Quartz document"),
    (["prove", "axioms", "{d}/eccs.bin"], "is an ECCs file, not a prover file"),
    (["prove", "check", "{d}/rules.prover", "--qasm", "{d}/hch.qasm", "{d}/bad.qasm"],
     "'{d}/bad.qasm', line 4: unsupported statement 'measure'"),
    (["prove", "check", "{d}/rules.prover", "--qasm", "{d}/hch.qasm", "{d}/binary.qasm"],
     "is not an OpenQASM file (not UTF-8 text)"),
    (["prove", "check", "{d}/rules.prover", "--identity", "{d}/h20.qasm"], "the identity has 20 gates"),
    (["prove", "check", "{d}/rules.prover"], "one of the arguments --qasm --identity is required"),
    (["prove", "check", "{d}/rules.prover", "--identity", "{d}/h.qasm", "--count-limit", "-1"],
     "argument --count-limit: must be at least 0, got -1"),
    (["prove", "proof", "{d}/rules.prover", "--identity", "{d}/h.qasm", "--dot", "{d}/h.qasm"],
     "--identity and --dot name the same file"),
    (["prove", "minimize", "{d}/eccs.bin", "{d}/rules.prover", "--save", "{d}/eccs.bin"],
     "ECCS and --save name the same file"),
    (["prove", "minimize", "{d}/eccs.bin", "{d}/rules.prover", "--quartz-swaps"], "--quartz-swaps needs --quartz"),
])
def test_prove_usage_errors_one_line_exit_2(files, args, needle):
    r = run(*(a.format(d=files) for a in args))
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.count("\n") == 1 and needle.format(d=files) in r.stderr, r.stderr


def test_every_prove_command_explains_itself():
    top = run("prove", "--help")
    assert top.returncode == 0 and "exit status:" in top.stdout
    for command, options in (("build", ["ECCS", "--save", "--progress", "--json"]),
                             ("axioms", ["PROVER", "--qasm", "--json"]),
                             ("check", ["--qasm", "--identity", "--additional-size", "--count-limit"]),
                             ("proof", ["--dot", "--additional-size", "--count-limit"]),
                             ("minimize", ["--quartz", "--save", "--completeness", "--complete", "--quartz-swaps"])):
        assert command in top.stdout
        r = run("prove", command, "--help")
        assert r.returncode == 0 and "exit status:" in r.stdout and "example:" in r.stdout
        for option in options:
            assert option in r.stdout, (command, option)


def test_progress_on_a_terminal(files):
    # build: the prover's own displays, redrawn in place.
    status, out, term = run_on_terminal("prove", "build", str(files / "eccs.bin"))
    assert status == 0 and out.startswith("summary:\n")
    assert term.startswith(b"Building identity prover from ") and b"\rIdentities [" in term
    # minimize: one line that keeps itself up to date; the builds stay quiet.
    status, out, term = run_on_terminal("prove", "minimize", str(files / "eccs.bin"), str(files / "rules.prover"),
                                        "--completeness")
    assert status in (0, 1) and out.startswith("summary:\n")
    assert b"\rprover 1 (" in term and b"\n" not in term and b"Building" not in term
    assert term.endswith(b"\r\x1b[K")


def test_ctrl_c_during_a_build_exits_130(tmp_path):
    eccs = tmp_path / "eccs6.bin"
    assert run("generate", "--gates", "h,cx,t,tdg", "--qubits", "3", "--max-size", "6", "--save",
               str(eccs)).returncode == 0
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    p = subprocess.Popen([sys.executable, "-m", "dravik", "prove", "build", str(eccs), "--progress", "lines"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    first = os.read(p.stderr.fileno(), 1)  # the build has begun
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    err = (first + err).decode()
    assert p.returncode == 130 and out == b""
    assert "Traceback" not in err
    assert err.splitlines()[-1] == "python -m dravik prove build: interrupted"
