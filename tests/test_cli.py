"""The command line, run as `python -m dravik` in a subprocess."""
import collections
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tomllib

import numpy as np
import pytest

import dravik
from cli_support import run, run_on_terminal, summary

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_generate_writes_files_and_summary(tmp_path):
    quartz, save = tmp_path / "eccs.json", tmp_path / "eccs.bin"
    r = run("generate", "--gates", "h,cx,t", "--qubits", "2", "--max-size", "3", "--check",
            "--quartz", str(quartz), "--save", str(save))
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""  # piped: no progress unless asked
    assert r.stdout.startswith("summary:\n")
    s = summary(r.stdout)
    assert s["gates"] == "h, cx, t, tdg"  # adjoint added
    loaded = dravik.ECCs.from_postcard(str(save))
    multi = loaded.filter_single()
    assert s["classes"] == f"{len(loaded):,} ({len(multi):,} of two or more circuits)"
    circuits = sum(len(e.circuits()) for e in loaded.to_list())
    assert s["circuits"] == f"{circuits:,} ({sum(len(e) for e in multi):,} in classes of two or more)"
    explored, evaluated, inserted = (int(s[k]) for k in ("explored", "evaluated", "insertions"))
    assert 0 < explored <= evaluated <= inserted
    assert s["check"] == "0 failing classes"
    assert s["wall time"].endswith(" s") and s["peak memory"].endswith(" MiB")
    doc = json.loads(quartz.read_text())  # swap-free by default: only the search's gates
    assert doc[0] == [[0], [0]] and doc[1]
    assert {g[0] for circuits in doc[1].values() for _, gates in circuits for g in gates} <= {"h", "cx", "t", "tdg"}


def test_naive_and_quiet(tmp_path):
    r = run("generate", "--gates", "h,cx", "--qubits", "2", "--max-size", "2", "--naive", "--quiet")
    assert r.returncode == 0, r.stderr
    assert "Exploring" not in r.stdout
    s = summary(r.stdout)
    assert s["search"] == "naive"
    assert s["evaluated"] == s["insertions"]


@pytest.mark.parametrize("args, needle", [
    (["--gates", "h,foo", "--qubits", "2", "--max-size", "2"], "unknown gate 'foo'"),
    (["--gates", "h,,cx", "--qubits", "2", "--max-size", "2"], "empty gate name"),
    (["--gates", "h", "--qubits", "0", "--max-size", "2"], "argument --qubits: must be between 1 and 8, got 0"),
    (["--gates", "h", "--qubits", "9", "--max-size", "2"], "argument --qubits: must be between 1 and 8, got 9"),
    (["--gates", "h", "--qubits", "two", "--max-size", "2"], "argument --qubits: must be an integer, got 'two'"),
    (["--gates", "h", "--qubits", "2", "--max-size", "-1"], "argument --max-size: must be at least 0, got -1"),
    (["--gates", "h", "--qubits", "2", "--max-size", "1.5"], "argument --max-size: must be an integer"),
    (["--qubits", "2", "--max-size", "2"], "required: --gates"),
    (["--gates", "h", "--qubits", "2", "--max-size", "2", "--bogus"], "unrecognized arguments: --bogus"),
    (["--gates", "h", "--qubits", "2", "--max-size", "2", "--quartz-swaps"], "--quartz-swaps needs --quartz FILE"),
])
def test_usage_errors_one_line_exit_2(args, needle):
    r = run("generate", *args)
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.count("\n") == 1 and needle in r.stderr, r.stderr


def test_no_command_is_a_usage_error():
    r = run()
    assert r.returncode == 2 and r.stderr.count("\n") == 1


def test_help_explains_every_option():
    r = run("generate", "--help")
    assert r.returncode == 0
    for option in ("--gates", "--qubits", "--max-size", "--naive", "--check", "--cross-check", "--quartz",
                   "--quartz-swaps", "--save", "--quiet"):
        assert option in r.stdout
    top = run("--help")
    assert top.returncode == 0 and "generate" in top.stdout


def test_quartz_vocabulary_warning(tmp_path):
    r = run("generate", "--gates", "h,cy", "--qubits", "2", "--max-size", "2", "--quiet",
            "--quartz", str(tmp_path / "q.json"))
    assert r.returncode == 0
    warnings = [line for line in r.stderr.splitlines() if line.startswith("warning:")]
    assert len(warnings) == 1 and warnings[0].endswith(": cy")


@pytest.mark.parametrize("gates, swaps, swap_warning", [
    ("h,cx,t", False, False),   # swap-free: no swap gate written
    ("h,cx,t", True, True),     # swaps spell out permutations, outside the gate set
    ("h,cx,swap", True, False),  # swap is in the gate set
])
def test_quartz_forms_and_swap_warning(tmp_path, gates, swaps, swap_warning):
    path = tmp_path / "q.json"
    r = run("generate", "--gates", gates, "--qubits", "2", "--max-size", "3", "--quiet", "--quartz", str(path),
            *(["--quartz-swaps"] if swaps else []))
    assert r.returncode == 0, r.stderr
    warnings = [line for line in r.stderr.splitlines() if line.startswith("warning:")]
    assert len(warnings) == int(swap_warning), r.stderr
    assert "UserWarning" not in r.stderr  # the method's own warning is not repeated
    if swap_warning:
        assert "swap gates" in warnings[0] and "--quartz-swaps" in warnings[0]
    names = {g[0] for circuits in json.loads(path.read_text())[1].values() for _, gs in circuits for g in gs}
    assert ("swap" in names) == (swaps or "swap" in gates)


def test_write_failure_is_reported(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    r = run("generate", "--gates", "h", "--qubits", "1", "--max-size", "2", "--quiet", "--save", "/dev/full")
    assert r.returncode == 1
    assert "Failed to write postcard data: The serialize buffer is full" in r.stderr
    # A missing directory is found before the search starts.
    missing = tmp_path / "missing"
    r = run("generate", "--gates", "h", "--qubits", "1", "--max-size", "2", "--quiet",
            "--quartz", str(missing / "q.json"))
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr == (f"python -m dravik generate: error: cannot write {str(missing / 'q.json')!r} (--quartz): "
                        f"directory {str(missing)!r} does not exist\n")


def generate(*args):
    return run("generate", "--gates", "h,cx,t", "--qubits", "2", "--max-size", "3", *args)


def test_seed_makes_files_byte_identical_across_runs_and_threads(tmp_path):
    files = []
    for name, seed, threads in (("a", "12345", "1"), ("b", "12345", "2"), ("c", "12345", "1"), ("d", "54321", "2")):
        quartz, save = tmp_path / f"{name}.json", tmp_path / f"{name}.bin"
        r = run("generate", "--gates", "h,cx,t", "--qubits", "3", "--max-size", "4", "--seed", seed,
                "--threads", threads, "--quartz", str(quartz), "--save", str(save))
        assert r.returncode == 0, r.stderr
        assert summary(r.stdout)["seed"] == seed
        files.append((quartz.read_bytes(), save.read_bytes()))
    assert files[0] == files[1] == files[2]
    assert files[3] != files[0]  # it is the seed that fixes them
    # Without --seed the summary shows the one drawn, and it repeats the run.
    r = run("generate", "--gates", "h,cx,t", "--qubits", "3", "--max-size", "4", "--save", str(tmp_path / "e.bin"))
    seed = summary(r.stdout)["seed"]
    r = run("generate", "--gates", "h,cx,t", "--qubits", "3", "--max-size", "4", "--seed", seed,
            "--save", str(tmp_path / "f.bin"))
    assert (tmp_path / "e.bin").read_bytes() == (tmp_path / "f.bin").read_bytes()


def test_json_summary_is_one_object(tmp_path):
    save = tmp_path / "eccs.bin"
    r = generate("--seed", "3", "--json", "--check", "--save", str(save), "--progress", "lines")
    assert r.returncode == 0, r.stderr
    data = json.loads(r.stdout)  # nothing else on stdout
    loaded = dravik.ECCs.from_postcard(str(save))
    assert data["command"] == "generate" and data["status"] == 0
    assert (data["gates"], data["qubits"], data["max_size"], data["seed"]) == (["h", "cx", "t", "tdg"], 2, 3, 3)
    assert data["classes"] == len(loaded) and data["classes_multi"] == len(loaded.filter_single())
    assert data["check_failing"] == 0
    assert data["outputs"] == {"save": {"path": str(save), "written": True, "bytes": save.stat().st_size,
                                        "classes": len(loaded), "circuits": sum(len(e) for e in loaded)}}
    assert data["explored"] <= data["evaluated"] <= data["insertions"]
    # Asked for, the search's own progress lines go to stderr, never stdout.
    assert r.stderr.startswith("#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n")


def test_one_failing_output_does_not_stop_the_others(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    save = tmp_path / "eccs.bin"
    r = generate("--quiet", "--quartz", "/dev/full", "--save", str(save))
    assert r.returncode == 1
    assert "/dev/full: Failed to write JSON: " in r.stderr
    s = summary(r.stdout)
    assert s["quartz"].startswith("/dev/full: not written (Failed to write JSON: ")
    loaded = dravik.ECCs.from_postcard(str(save))
    assert s["saved"] == f"{save}: {len(loaded):,} classes, {sum(len(e) for e in loaded):,} circuits, " \
                        f"{save.stat().st_size:,} bytes"
    data = json.loads(generate("--quiet", "--json", "--quartz", "/dev/full", "--save", str(save)).stdout)
    assert data["status"] == 1
    assert data["outputs"]["quartz"]["written"] is False and data["outputs"]["save"]["written"] is True


@pytest.mark.parametrize("args, needle", [
    (["--max-size", "99999999999999999999999"], "argument --max-size: must be at most "),
    (["--max-size", "9" * 5000], "argument --max-size: must be at most "),
    (["--seed", str(2**64)], "argument --seed: must be at most 18446744073709551615"),
    (["--threads", "0"], "argument --threads: must be at least 1, got 0"),
    (["--save", ""], "argument --save: empty path"),
    (["--quartz", "x.json", "--save", "./x.json"], "--quartz and --save name the same file"),
    (["--progress", "sometimes"], "argument --progress: invalid choice"),
])
def test_generate_usage_errors(args, needle, tmp_path):
    r = run("generate", "--gates", "h", "--qubits", "2", "--max-size", "2", *args, cwd=tmp_path)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.count("\n") == 1 and needle in r.stderr, r.stderr
    assert list(tmp_path.iterdir()) == []


def test_gate_list_duplicates_and_width(tmp_path):
    once = summary(generate("--seed", "9", "--quiet").stdout)
    twice = summary(run("generate", "--gates", "h,cx,h,t,cx", "--qubits", "2", "--max-size", "3",
                        "--seed", "9", "--quiet").stdout)
    for key in ("gates", "classes", "circuits", "explored", "evaluated", "insertions"):
        assert once[key] == twice[key]
    r = run("generate", "--gates", "h,cx", "--qubits", "1", "--max-size", "2")
    assert r.returncode == 2
    assert "gate 'cx' acts on 2 qubits, more than --qubits 1" in r.stderr


def test_broken_and_closed_stdout_end_quietly(tmp_path):
    save = tmp_path / "eccs.bin"
    read_end, write_end = os.pipe()
    os.close(read_end)  # every write to stdout fails with a broken pipe
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for args in (["gates"], ["generate", "--gates", "h,cx", "--qubits", "2", "--max-size", "2", "--save", str(save)]):
        r = subprocess.run([sys.executable, "-m", "dravik", *args], stdout=write_end, stderr=subprocess.PIPE,
                           env=env, timeout=300)
        assert (r.returncode, r.stderr) == (1, b"")
    os.close(write_end)
    assert save.stat().st_size > 0  # the file was written before the summary failed
    r = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", sys.executable, "-m", "dravik", "generate", "--gates",
                        "h", "--qubits", "1", "--max-size", "2", "--progress", "lines"],
                       stderr=subprocess.PIPE, env=env, timeout=300)
    assert r.returncode == 0
    assert r.stderr.startswith(b"#0 Exploring")


def test_progress_on_a_terminal_is_one_live_line(tmp_path):
    status, out, term = run_on_terminal("generate", "--gates", "h,cx,t", "--qubits", "3", "--max-size", "4",
                                        "--save", str(tmp_path / "e.bin"))
    assert status == 0 and out.startswith("summary:\n")
    assert b"\n" not in term  # redrawn in place, never scrolled
    assert re.search(rb"\rsearching: length \d+/4, explored [\d,]+, queued [\d,]+, classes [\d,]+, "
                     rb"[\d.]+[kMG]? circuits/s, \d+:\d\d\x1b\[K", term), term
    assert term.endswith(b"\r\x1b[K")  # cleared before the summary
    assert b"Exploring" not in term


@pytest.mark.parametrize("progress", ["live", "lines"])
def test_ctrl_c_exits_130_with_one_line(progress):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    p = subprocess.Popen([sys.executable, "-m", "dravik", "generate", "--gates", "h,cx,t,tdg", "--qubits", "4",
                          "--max-size", "12", "--progress", progress],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    first = os.read(p.stderr.fileno(), 1)  # the search has shown progress: it is under way
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    err = (first + err).decode()
    assert p.returncode == 130 and out == b""
    assert "Traceback" not in err
    last = err.rsplit("\r\x1b[K", 1)[-1] if progress == "live" else err.splitlines(keepends=True)[-1]
    assert last == "python -m dravik generate: interrupted\n"


def test_version_and_console_command():
    r = run("--version")
    assert r.returncode == 0 and r.stderr == ""
    assert r.stdout == f"dravik {dravik.__version__}\n"
    # The console command the wheel installs runs the same main, named after itself.
    scripts = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["scripts"]
    module, func = scripts["dravik"].split(":")
    code = f"import sys; sys.argv[0] = 'dravik'; from {module} import {func}; sys.exit({func}())"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for args, expected in ((["--version"], r.stdout), (["gates", "--bogus"], None)):
        c = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env, timeout=60)
        if expected is None:
            assert c.returncode == 2 and c.stderr.startswith("dravik: error: unrecognized arguments: --bogus")
        else:
            assert (c.returncode, c.stdout) == (0, expected)


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """An ECCs file and the Quartz document written with it."""
    d = tmp_path_factory.mktemp("saved")
    r = run("generate", "--gates", "h,cx,t", "--qubits", "2", "--max-size", "4", "--seed", "5", "--quiet",
            "--save", str(d / "eccs.bin"), "--quartz", str(d / "eccs.json"))
    assert r.returncode == 0, r.stderr
    return d


def test_show_counts_and_filters(saved):
    path = str(saved / "eccs.bin")
    classes = dravik.ECCs.from_postcard(path).to_list()
    data = json.loads(run("show", path, "--json").stdout)
    assert (data["qubits"], data["classes"], data["classes_in_file"]) == (2, len(classes), len(classes))
    rows = {row["length"]: row for row in data["by_length"]}
    # A class counts at the length of its representative, which has no swaps.
    assert {n: row["classes"] for n, row in rows.items() if row["classes"]} == \
        collections.Counter(len(e.circuits()[0]) for e in classes)
    # Circuits count at their own length, without the swaps that materialise permutations.
    assert {n: row["circuits"] for n, row in rows.items() if row["circuits"]} == \
        collections.Counter(len(c) for e in classes for c in e)
    assert data["circuits"] == sum(len(e) for e in classes)
    sizes = [entry["size"] for entry in data["largest"]]
    assert len(sizes) == 5 and sizes == sorted(sizes, reverse=True)
    assert sizes[0] == max(len(e.circuits()) for e in classes)

    multi = json.loads(run("show", path, "--json", "--min-size", "2", "--top", "0").stdout)
    assert multi["classes"] == sum(len(e.circuits()) >= 2 for e in classes) and multi["largest"] == []
    only_h = json.loads(run("show", path, "--json", "--gates", "h", "--top", "100").stdout)
    assert 0 < only_h["classes"] < len(classes)
    for entry in only_h["largest"]:
        assert all(re.fullmatch(r"h\(\d\)", x) for circuit in entry["circuits"] for x in circuit)
    everything = json.loads(run("show", path, "--json", "--gates", "t,h,cx").stdout)  # tdg comes with t
    assert everything["classes"] == len(classes)

    text = run("show", path, "--min-size", "2", "--top", "1")
    assert text.returncode == 0
    assert "by length:" in text.stdout and text.stdout.count("ECC {") == 1


def test_convert_writes_the_same_quartz_document(saved, tmp_path):
    out = tmp_path / "q.json"
    r = run("convert", str(saved / "eccs.bin"), "--quartz", str(out))
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == (saved / "eccs.json").read_bytes()
    r = run("convert", str(saved / "eccs.bin"), "--quartz", str(out), "--quartz-swaps")
    assert r.returncode == 0, r.stderr
    assert r.stderr.startswith(f"warning: {out} spells out qubit permutations as swap gates")
    with pytest.warns(UserWarning, match="spells out qubit permutations as swap gates"):
        dravik.ECCs.from_postcard(str(saved / "eccs.bin")).dump_quartz(str(tmp_path / "api.json"), swaps=True)
    assert out.read_bytes() == (tmp_path / "api.json").read_bytes()
    bad = tmp_path / "bad.bin"
    bad.write_bytes((saved / "eccs.bin").read_bytes()[:-3])
    for path, needle in ((bad, "is not a dravik file (Failed to read postcard data"),
                         (tmp_path / "none.bin", ": no such file")):
        r = run("convert", str(path), "--quartz", str(tmp_path / "never.json"))
        assert r.returncode == 2 and r.stderr.count("\n") == 1
        assert f"{str(path)!r}{needle}" in r.stderr or f"{str(path)!r} {needle}" in r.stderr, r.stderr
    assert not (tmp_path / "never.json").exists()


def test_gates_lists_the_gate_table():
    data = json.loads(run("gates", "--json").stdout)["gates"]
    assert len(data) == 23 and data[17]["name"] == "rz(pi/3)" and data[17]["adjoint"] == "rz(-pi/3)"
    for entry in data:
        gate = dravik.Gate.from_name(entry["name"])
        matrix = np.array([[complex(re_, im) for re_, im in row] for row in entry["matrix"]])
        assert np.array_equal(matrix, gate.matrix) and 2 ** entry["qubits"] == len(matrix)
    text = run("gates").stdout.splitlines()
    assert len(text) == 26 and text[10].split() == ["9", "cx", "2", "cx", "yes"]
    assert text[25].startswith("also by name: sx, sxdg; symbolic gates") and text[25].endswith("rz, rx, ry, p, u1")


@pytest.mark.parametrize("args, needle", [
    (["show"], "the following arguments are required: FILE"),
    (["show", "x.bin", "--min-size", "0"], "argument --min-size: must be at least 1, got 0"),
    (["show", "x.bin", "--gates", "h,foo"], "unknown gate 'foo'"),
    (["convert", "x.bin"], "nothing to write: give --quartz OUT and/or --save OUT"),
    (["convert", "x.bin", "--save", "y.bin", "--quartz-swaps"], "--quartz-swaps needs --quartz OUT"),
    (["convert", "x.bin", "--quartz", "x.bin"], "FILE and --quartz name the same file"),
    (["gates", "extra"], "unrecognized arguments: extra"),
])
def test_subcommand_usage_errors(args, needle):
    r = run(*args)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.count("\n") == 1 and needle in r.stderr, r.stderr


def test_every_subcommand_explains_itself():
    top = run("--help").stdout
    for command, options in (("generate", ["--seed", "--json", "--progress", "--threads"]),
                             ("show", ["FILE", "--min-size", "--gates", "--top", "--json"]),
                             ("convert", ["FILE", "--quartz", "--save", "--json"]),
                             ("gates", ["--json"])):
        assert command in top
        r = run(command, "--help")
        assert r.returncode == 0 and "exit status:" in r.stdout and "example:" in r.stdout
        for option in options:
            assert option in r.stdout, (command, option)


def test_cross_check():
    r = run("generate", "--gates", "h,cx,t", "--qubits", "2", "--max-size", "3", "--cross-check")
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    row = summary(r.stdout)["cross-check"]
    assert row.startswith("passed (switch ") and " s, subset checks " in row and row.endswith(" s)")
    r = run("generate", "--gates", "h,cx", "--qubits", "2", "--max-size", "2", "--cross-check", "--json",
            "--seed", "7")
    result = json.loads(r.stdout)["cross_check"]
    assert result["passed"] is True and result["seed"] != 7 and "error" not in result
    r = run("generate", "--gates", "h", "--qubits", "2", "--max-size", "2", "--naive", "--cross-check")
    assert r.returncode == 2
    assert "argument --cross-check: not allowed with argument --naive" in r.stderr


def test_cross_check_failure_exits_1(monkeypatch, capsys):
    from dravik import cli

    def broken(self, new_evaluator):
        raise dravik.InternalError("Inconsistent ECC detected during evaluator switch")

    monkeypatch.setattr(dravik.RawECCs, "switch_evaluator", broken)
    status = cli.main(["generate", "--gates", "h", "--qubits", "1", "--max-size", "2", "--seed", "1",
                       "--cross-check"])
    out, err = capsys.readouterr()
    assert status == 1
    assert err == ("cross-check failed (second evaluator seed 7806831264735756412): "
                   "Inconsistent ECC detected during evaluator switch\n")
    assert summary(out)["cross-check"].startswith("failed (switch ")


def test_file_that_breaks_an_internal_check_is_one_line(tmp_path):
    # One class whose members' permutations differ in length: it loads, but
    # composing them fails an internal check. Every command says so in one line.
    bad = tmp_path / "mixed.bin"
    bad.write_bytes(bytes.fromhex("01 02 00 80808008 01 01 68 00 ff 88808010 02".replace(" ", "")))
    for args in (["convert", str(bad), "--quartz", str(tmp_path / "q.json")], ["show", str(bad)],
                 ["prove", "build", str(bad)]):
        r = run(*args)
        assert r.returncode in (1, 2) and r.stderr.count("\n") == 1 and "Traceback" not in r.stderr, (args, r.stderr)
        assert "self.len() == other.len()" in r.stderr
    r = run("convert", str(bad), "--quartz", str(tmp_path / "q.json"))
    assert r.returncode == 1 and f"error: cannot convert {str(bad)!r}: assertion failed" in r.stderr
    assert not (tmp_path / "q.json").exists()


def test_full_standard_output_is_one_line(saved):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for args in (["gates"], ["gates", "--json"], ["show", str(saved / "eccs.bin")]):
        with open("/dev/full", "w") as full:
            r = subprocess.run([sys.executable, "-m", "dravik", *args], stdout=full, stderr=subprocess.PIPE,
                               text=True, env=env, timeout=300)
        assert r.returncode == 1
        assert r.stderr == (f"python -m dravik {args[0]}: error: cannot write to standard output: "
                            "No space left on device\n")


def test_file_names_that_are_not_utf8(tmp_path):
    # Names are bytes to the system; Python holds the undecodable ones as
    # surrogates. Every command opens and writes them, and shows them escaped.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    base = os.fsencode(tmp_path)
    eccs, prover, quartz = base + b"/e\xff.bin", base + b"/p\xfe.prover", base + b"/q\xe9.json"

    def dravik_cli(*args):
        return subprocess.run([sys.executable, "-m", "dravik", *args], capture_output=True, env=env, timeout=300)

    r = dravik_cli("generate", "--gates", "h,t", "--qubits", "1", "--max-size", "3", "--quiet", "--save", eccs,
                   "--quartz", quartz)
    assert r.returncode == 0, r.stderr
    assert os.path.exists(eccs) and os.path.exists(quartz)
    assert b"e\\xff.bin" in r.stdout
    r = dravik_cli("show", eccs)
    assert r.returncode == 0 and b"file          " + base + b"/e\\xff.bin\n" in r.stdout, r.stderr
    r = dravik_cli("convert", eccs, "--quartz", quartz)
    assert r.returncode == 0, r.stderr
    r = dravik_cli("prove", "build", eccs, "--save", prover)
    assert r.returncode == 0 and os.path.exists(prover), r.stderr
    # Output names are checked before the work: a missing directory fails at once.
    r = dravik_cli("generate", "--gates", "h", "--qubits", "1", "--max-size", "2", "--save", base + b"/no\xff/e.bin")
    assert r.returncode == 1 and b"does not exist" in r.stderr and r.stderr.count(b"\n") == 1
