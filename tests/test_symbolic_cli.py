"""Symbolic gates from the command line: generate, show, convert, the checks
and the prover's refusal."""
import json

import pytest

from cli_support import run, summary


@pytest.fixture(scope="module")
def nam(tmp_path_factory):
    d = tmp_path_factory.mktemp("nam")
    r = run("generate", "--gates", "h,x,cx,rz", "--params", "2", "--qubits", "2", "--max-size", "3", "--seed", "1",
            "--check", "--cross-check", "--quiet", "--quartz", str(d / "nam.json"), "--save", str(d / "nam.bin"),
            "--json")
    assert r.returncode == 0, r.stderr
    return d, json.loads(r.stdout)


def test_generate_symbolic_set(nam):
    d, data = nam
    assert data["gates"] == ["h", "x", "cx", "rz(θ0)", "rz(θ1)", "rz(θ0+θ1)"]  # no adjoints of symbolic gates
    assert data["params"] == 2 and data["param_uses"] is None
    assert data["check_failing"] == 0 and data["cross_check"]["passed"]
    doc = json.loads((d / "nam.json").read_text())
    assert doc[0][0][:3] == [3, "", ""] and doc[0][1][0] == 2  # Quartz's parameter table
    names = {g[0] for circuits in doc[1].values() for _, gates in circuits for g in gates}
    assert names <= {"h", "x", "cx", "rz"}  # a Nam context loads it: no swap, rz by kind


def test_show_and_convert(nam, tmp_path):
    d, _ = nam
    r = run("show", str(d / "nam.bin"), "--top", "40")
    assert r.returncode == 0 and summary(r.stdout)["symbols"] == "θ0, θ1"
    assert "rz(θ0+θ1)(0)" in r.stdout
    r = run("show", str(d / "nam.bin"), "--gates", "rz", "--min-size", "2", "--json")
    shown = json.loads(r.stdout)
    assert r.returncode == 0 and shown["classes"] > 0
    assert all("rz(θ" in x for c in shown["largest"] for m in c["circuits"] for x in m)
    r = run("convert", str(d / "nam.bin"), "--quartz", str(tmp_path / "again.json"))
    assert r.returncode == 0 and (tmp_path / "again.json").read_bytes() == (d / "nam.json").read_bytes()


def test_prove_build_refuses_symbolic_sets(nam):
    d, _ = nam
    r = run("prove", "build", str(d / "nam.bin"))
    assert r.returncode == 2
    assert "the prover works with gates of fixed matrices only, not with symbolic gates" in r.stderr
    assert len(r.stderr.strip().splitlines()) == 1


@pytest.mark.parametrize("args, message", [
    (["--gates", "h,cx", "--params", "2"], "--params needs a symbolic gate in --gates"),
    (["--gates", "h,cx", "--param-uses", "1"], "--param-uses needs a symbolic gate in --gates"),
    (["--gates", "h,rz", "--params", "5"], "argument --params: must be between 1 and 4, got 5"),
    (["--gates", "h,rz", "--param-uses", "0"], "argument --param-uses: must be at least 1, got 0"),
])
def test_usage_errors(args, message):
    r = run("generate", *args, "--qubits", "1", "--max-size", "2", "--quiet")
    assert r.returncode == 2 and message in r.stderr, r.stderr


def test_use_limit_and_seed(tmp_path):
    base = ("generate", "--gates", "rz,h", "--qubits", "1", "--max-size", "4", "--seed", "3", "--quiet", "--json")
    free = json.loads(run(*base).stdout)
    limited = json.loads(run(*base, "--param-uses", "1").stdout)
    assert limited["param_uses"] == 1 and limited["evaluated"] < free["evaluated"]
    a, b = (tmp_path / "a.bin"), (tmp_path / "b.bin")
    assert run(*base, "--save", str(a)).returncode == 0 and run(*base, "--save", str(b)).returncode == 0
    assert a.read_bytes() == b.read_bytes()


def test_ibm_set_with_sx(tmp_path):
    r = run("generate", "--gates", "rz,sx,x,cx", "--qubits", "2", "--max-size", "3", "--seed", "2", "--check",
            "--quiet", "--json", "--save", str(tmp_path / "ibm.bin"))
    data = json.loads(r.stdout)
    assert r.returncode == 0 and data["check_failing"] == 0
    assert data["gates"] == ["rz(θ0)", "rz(θ1)", "rz(θ0+θ1)", "sx", "x", "cx", "sxdg"]
    # Another process defines sx again before reading the file.
    assert run("show", str(tmp_path / "ibm.bin"), "--gates", "sx,rz").returncode == 0
