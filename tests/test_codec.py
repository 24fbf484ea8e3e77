"""ECCs files: the binary save format, and file handling shared with the Quartz export
(whose document is tested in test_quartz.py)."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st, HealthCheck

import dravik

# The Quartz exports here use the form with swaps outside the gate set; the
# warning that brings is tested in test_quartz.py.
pytestmark = pytest.mark.filterwarnings("ignore:the Quartz document spells out:UserWarning")

READ = "Failed to read postcard data: "
END = READ + "Hit the end of buffer, expected more data"


def write(path, data):
    path.write_bytes(data)
    return str(path)


def load_bytes(tmp_path, data, name="in.bin"):
    return dravik.ECCs.from_postcard(write(tmp_path / name, data))


@pytest.fixture(scope="module")
def eccs():
    raw, _ = dravik.RawECCs.generate(dravik.Evaluator(3), [dravik.Gate.from_name(n) for n in ("h", "cx", "t")], 3)
    e = raw.simplify()
    assert len(e.filter_single()) > 5
    return e


# ----------------------------------------------------------------- binary file

def test_exact_bytes_both_ways(tmp_path):
    for data, nqubits, nclasses in [(bytes.fromhex("01010088808010 02".replace(" ", "")), 2, 1),
                                    (bytes.fromhex("0003"), 3, 0)]:
        e = load_bytes(tmp_path, data)
        assert (e.nqubits, len(e)) == (nqubits, nclasses)
        out = tmp_path / "out.bin"
        e.dump_postcard(str(out))
        assert out.read_bytes() == data
    one = load_bytes(tmp_path, bytes.fromhex("0101008880801002"))
    assert [c for c in one.to_list()[0].circuits()] == [[]]


def test_round_trip_truncation_and_trailing_bytes(tmp_path, eccs):
    path = tmp_path / "eccs.bin"
    eccs.dump_postcard(str(path))
    data = path.read_bytes()
    assert dravik.ECCs.from_postcard(str(path)) == eccs
    assert load_bytes(tmp_path, data + b"\x00\xff junk") == eccs
    for cut in (len(data) - 1, len(data) // 2, 0):
        with pytest.raises(ValueError) as exc:
            load_bytes(tmp_path, data[:cut])
        assert str(exc.value) == END


@pytest.mark.parametrize("data, message", [
    (bytes.fromhex("ffffffff10"), None),                     # 5-byte varint, last byte 16
    (bytes.fromhex("808080808000"), None),                   # 6-byte 32-bit varint
    (bytes.fromhex("ffffffff0f"), END),                      # 4 billion classes, no data
    (b"\x01\x01\x01\x01\xff\x00\xff\x00\x02", READ + "Tried to parse invalid utf-8"),
])
def test_bad_data(tmp_path, data, message):
    with pytest.raises(ValueError) as exc:
        load_bytes(tmp_path, data)
    if message is None:
        assert str(exc.value).startswith(READ) and str(exc.value) != END
    else:
        assert str(exc.value) == message


def test_qubit_count_above_eight_is_refused(tmp_path, eccs):
    # check() would build random states of 2^nqubits amplitudes: a 2-byte file
    # must not be able to ask for gigabytes.
    for n in (9, 26, 31, 2**63):
        data = b"\x00" + varint(n)
        with pytest.raises(ValueError) as exc:
            load_bytes(tmp_path, data)
        assert str(exc.value) == READ + "Number of qubits exceeds 8"
    eight = load_bytes(tmp_path, b"\x01\x02" + bytes.fromhex("00 88808010 00 88808010".replace(" ", "")) + b"\x08")
    assert eight.nqubits == 8 and eight.check() == []


@pytest.mark.parametrize("perm", [
    (1 << 24) | 7,               # (7): h(0) then (7) made unitary() write past its matrix
    (2 << 24) | 1 | 1 << 3,      # (1 1)
    (1 << 24) | 1 << 3,          # (0) with a stray entry beyond its length
    (9 << 24) | 0o76543210,      # nine entries
])
def test_stored_permutations_must_be_bijections(tmp_path, perm):
    data = b"\x01\x01\x01\x01h\x00\xff" + varint(perm) + b"\x01"
    with pytest.raises(ValueError) as exc:
        load_bytes(tmp_path, data)
    assert str(exc.value) == READ + "A decoded value was rejected by its target type"
    prover = b"\x01\x01\x01h\x00\xff" + varint(perm) + b"\x00\x00"
    with pytest.raises(ValueError) as exc:
        dravik.IdentityProver.from_postcard(write(tmp_path / "p.bin", prover))
    assert str(exc.value) == READ + "A decoded value was rejected by its target type"
    good = load_bytes(tmp_path, b"\x01\x01\x01\x01h\x00\xff" + varint((1 << 24)) + b"\x01")
    assert np.allclose(good[0][0].unitary(), np.array([[1, 1], [1, -1]]) / np.sqrt(2))


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7f | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def test_unknown_gate_is_internal_error(tmp_path):
    with pytest.raises(dravik.InternalError) as exc:
        load_bytes(tmp_path, b"\x01\x01\x01\x04nope\x00\xff\x00\x02")
    assert str(exc.value) == "Failed to deserialize Gate16 from nope"


def test_file_errors(tmp_path, eccs):
    with pytest.raises(OSError) as exc:
        dravik.ECCs.from_postcard(str(tmp_path / "missing.bin"))
    assert str(exc.value).startswith("Failed to open file: ")
    for target in (tmp_path, tmp_path / "no" / "dir.bin"):
        with pytest.raises(OSError) as exc:
            eccs.dump_postcard(str(target))
        assert str(exc.value).startswith("Failed to create file: ")
    assert not (tmp_path / "no").exists()
    if os.path.exists("/dev/full"):
        # A device is written in place; the system's reason is named.
        with pytest.raises(ValueError) as exc:
            eccs.dump_postcard("/dev/full")
        assert str(exc.value) == ("Failed to write postcard data: The serialize buffer is full"
                                  " (No space left on device)")
        with pytest.raises(ValueError) as exc:
            eccs.dump_quartz("/dev/full")
        assert str(exc.value).startswith("Failed to write JSON: No space left on device")
    for method in (eccs.dump_postcard, eccs.dump_quartz, dravik.ECCs.from_postcard):
        for bad in (3, None, ["a"]):
            with pytest.raises(TypeError, match="argument 'filepath': expected str, bytes or os.PathLike"):
                method(bad)


def test_paths_of_every_kind(tmp_path, eccs):
    # str, bytes and os.PathLike name files as Python's open() takes them,
    # names that are not valid UTF-8 included.
    odd = os.fsencode(tmp_path) + b"/caf\xe9-\xff.bin"
    prover = dravik.IdentityProver.from_postcard(write(tmp_path / "empty.prover", b"\x00\x00\x00"))
    for path in (tmp_path / "a.bin", str(tmp_path / "b.bin"), os.fsencode(tmp_path / "c.bin"), odd,
                 os.fsdecode(odd)):
        eccs.dump_postcard(path)
        assert dravik.ECCs.from_postcard(path) == eccs
        prover.dump_postcard(path)
        assert len(dravik.IdentityProver.from_postcard(path).get_assumed()) == 0
        eccs.dump_quartz(path, False)
        with open(path, "rb") as f:
            assert len(json.load(f)) == 2
    assert os.path.exists(odd)
    with pytest.raises(OSError, match="Failed to open file"):
        dravik.ECCs.from_postcard(tmp_path / "missing.bin")


def test_created_with_mode_0666_and_truncated(tmp_path, eccs):
    old = os.umask(0)
    try:
        for dump, name in ((eccs.dump_postcard, "a.bin"), (eccs.dump_quartz, "a.json")):
            path = tmp_path / name
            path.write_bytes(b"x" * 1_000_000)
            os.chmod(path, 0o600)  # an existing file keeps its own mode
            dump(str(path))
            assert path.stat().st_size < 1_000_000
            fresh = tmp_path / ("fresh_" + name)
            dump(str(fresh))
            assert fresh.stat().st_mode & 0o777 == 0o666
            assert fresh.read_bytes() == path.read_bytes()
    finally:
        os.umask(old)


def test_failed_save_leaves_the_old_file(tmp_path, eccs):
    # A write refused part-way (the file-size limit stands in for a full
    # disk): the exception names the reason, the previous file is intact and
    # no temporary file is left behind.
    prog = """
import resource, signal, sys, dravik
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
eccs = dravik.ECCs.from_postcard(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))
for dump, target in ((eccs.dump_postcard, sys.argv[2]), (eccs.dump_quartz, sys.argv[3])):
    try:
        dump(target)
        print("saved")
    except ValueError as exc:
        print(exc)
"""
    source = tmp_path / "source.bin"
    eccs.dump_postcard(str(source))
    assert source.stat().st_size > 512
    out = tmp_path / "out"
    out.mkdir()
    bin_target, json_target = out / "eccs.bin", out / "eccs.json"
    bin_target.write_bytes(b"previous save")
    json_target.write_bytes(b"[previous]")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", prog, str(source), str(bin_target), str(json_target)],
                       capture_output=True, text=True, env=env, check=True)
    assert r.stdout.splitlines() == [
        "Failed to write postcard data: The serialize buffer is full (File too large)",
        "Failed to write JSON: File too large (os error 27)"]
    assert bin_target.read_bytes() == b"previous save"
    assert json_target.read_bytes() == b"[previous]"
    assert sorted(p.name for p in out.iterdir()) == ["eccs.bin", "eccs.json"]


def test_saves_replace_links_targets_not_links(tmp_path, eccs):
    real = tmp_path / "real.bin"
    real.write_bytes(b"old")
    link = tmp_path / "link.bin"
    link.symlink_to("real.bin")
    eccs.dump_postcard(str(link))
    assert link.is_symlink()
    assert dravik.ECCs.from_postcard(str(real)) == eccs


def test_user_gate_loads_only_where_defined(tmp_path):
    prog = """
import sys, numpy as np, dravik
define, path = sys.argv[1] == "1", sys.argv[2]
if define:
    dravik.Gate("v", [], np.array([[1, 1j], [1j, 1]]) / np.sqrt(2))
try:
    e = dravik.ECCs.from_postcard(path)
    print("ok", len(e))
except ValueError as exc:  # a file naming a gate this process lacks: a decoding failure
    print(type(exc).__name__, isinstance(exc, dravik.InternalError), exc)
"""
    name = "v".encode()
    data = b"\x01\x01\x01" + bytes([len(name)]) + name + b"\x00\xff\x00\x01"
    path = write(tmp_path / "user.bin", data)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = lambda flag: subprocess.run([sys.executable, "-c", prog, flag, path], capture_output=True,
                                      text=True, env=env, check=True).stdout.strip()
    assert run("1") == "ok 1"
    assert run("0") == "UserValueError True Failed to deserialize Gate16 from v"


def test_gates_that_would_load_as_another_are_not_saved(tmp_path):
    # Files name gates by display name; a reader takes the first gate of the
    # table with that name. A set using a later gate of the same name (so of
    # another matrix) would load as a different set: refused, naming the gate.
    prog = """
import sys, numpy as np, dravik
name = sys.argv[1]
# Self-adjoint, so that only the name itself is shared (not that of an adjoint).
reflection = np.array([[np.cos(0.3), np.sin(0.3)], [np.sin(0.3), -np.cos(0.3)]]) + 0j
first = dravik.Gate.from_name(name) if name == "h" else dravik.Gate(name, [], reflection)
assert first.adjoint() == first
other = dravik.Gate(name, [], np.diag([1, np.exp(0.77j)]))
assert first != other and str(first) == str(other) == name
raw, _ = dravik.RawECCs.generate(dravik.Evaluator(1), [other], 3)
eccs = raw.simplify()
prover = dravik.IdentityProver.from_postcard(sys.argv[2])
prover.add_identity(eccs.to_identity_circuits()[0][0], 1, 100)
for save in (eccs.dump_postcard, prover.dump_postcard):
    try:
        save(sys.argv[2])
        print("saved")
    except ValueError as exc:
        print(exc)
fine, _ = dravik.RawECCs.generate(dravik.Evaluator(1), [first], 2)
fine.simplify().dump_postcard(sys.argv[3])
print(dravik.ECCs.from_postcard(sys.argv[3]) == fine.simplify())
"""
    target = tmp_path / "set.bin"
    target.write_bytes(b"\x00\x00\x00")  # an empty prover, and what must survive
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for name in ("h", "clash_v"):
        r = subprocess.run([sys.executable, "-c", prog, name, str(target), str(tmp_path / "fine.bin")],
                           capture_output=True, text=True, env=env)
        assert r.returncode == 0, r.stderr
        message = (f"Failed to write postcard data: the gate '{name}' has the display name of another gate "
                   "with a different matrix and would be read back as that gate")
        lines = [line for line in r.stdout.splitlines() if not line.startswith("#")]  # no search progress
        assert lines == [message, message, "True"]
        assert target.read_bytes() == b"\x00\x00\x00"


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.one_of(
    st.binary(max_size=48),
    st.tuples(st.sampled_from([bytes.fromhex("0101008880801002"),
                               b"\x01\x02\x01\x01h\x00\xff\x88\x80\x80\x10\x00\x88\x80\x80\x10\x02"]),
              st.integers(0, 16), st.integers(0, 255))
      .map(lambda t: t[0][:t[1]] + bytes([t[2]]) + t[0][t[1] + 1:])))
def test_fuzz_from_postcard(tmp_path, data):
    path = write(tmp_path / "fuzz.bin", data)
    try:
        e = dravik.ECCs.from_postcard(path)
    except ValueError as exc:
        # Malformed content, or a gate name this process does not know (also an InternalError).
        assert str(exc).startswith(READ) or (str(exc).startswith("Failed to deserialize Gate16 from ") and
                                             isinstance(exc, dravik.InternalError))
        return
    out = tmp_path / "again.bin"
    e.dump_postcard(str(out))
    assert dravik.ECCs.from_postcard(str(out)) == e
