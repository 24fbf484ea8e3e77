"""Circuit diagrams: text (one line per qubit, gates in columns, the trailing
permutation at the wire ends) and SVG, for Circ, IdentityCirc and ECC."""
import os
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
import zlib

import numpy as np
import pytest

from dravik import Circ, Evaluator, Gate, IdentityCirc, RawECCs

H, X, T, CX, CZ, SWAP = (Gate.from_name(n) for n in ("h", "x", "t", "cx", "cz", "swap"))
SVG = "{http://www.w3.org/2000/svg}"


def test_text_diagram_of_a_circuit():
    c = Circ([H(0), CX(0, 2), T(1), SWAP(1, 2)], perm=[1, 2, 0])
    # t(1) waits for the cx line that crosses its wire; the permutation moves
    # wire 0 to qubit 1, and so on.
    assert c.diagram() == (
        "q0: ─h──@──────── → q1\n"
        "        │\n"
        "q1: ────┼──t──×── → q2\n"
        "        │     │\n"
        "q2: ────x─────×── → q0\n")


def test_columns_follow_the_dependencies():
    # Each gate sits right of everything it depends on; independent gates share a column.
    c = Circ([H(0), H(1), CX(0, 1), X(2), T(1), CZ(1, 2)])
    rows = c.diagram().splitlines()
    col = {label: rows[2 * q].index(label) for q, label in [(0, "h"), (0, "@"), (2, "x")]}
    assert col["h"] < col["@"] and rows[2].index("h") == col["h"] == col["x"]
    assert rows[2].index("x") == col["@"]            # the target of cx, under its control
    assert rows[2].index("t") < rows[2].rindex("@")  # cz after t on wire 1
    assert "→" not in c.diagram()                    # identity permutation: not shown


def test_identity_and_ecc_diagrams():
    c = Circ([CX(0, 1), CX(1, 0), CX(0, 1)], perm=[1, 0])
    ident = IdentityCirc(c)
    assert ident.diagram() == c.diagram() and ident.diagram("svg") == c.diagram("svg")
    raw, _ = RawECCs.generate(Evaluator(2, seed=11), [H, CX], 3, verbose=False)
    ecc = max(raw.simplify(), key=len)
    blocks = ecc.diagram().split("=\n")
    assert len(blocks) == len(ecc)
    assert blocks == [member.diagram() for member in ecc]
    assert len(ET.fromstring(ecc.diagram("svg")).findall(f"{SVG}text[@class='e']")) == len(ecc) - 1


def test_svg_is_well_formed_and_shows_every_gate():
    u = Gate("dg_u<&>", ["a"], np.diag([1, 1, 1, np.exp(0.25j)]))
    c = Circ([H(0), u(1, 0), T(1)], perm=[1, 0])
    root = ET.fromstring(c.diagram("svg"))
    assert root.tag == f"{SVG}svg"
    labels = [t.text for t in root.iter(f"{SVG}text")]
    assert labels.count("q0") == 1 and labels.count("q1") == 1
    assert {"h", "t", "dg_u<&>(a):0", "dg_u<&>(a):1"} <= set(labels)   # escaped in the file, read back
    assert "→ q1" in labels and "→ q0" in labels
    assert len(root.findall(f"{SVG}rect[@class='g']")) == 4


def test_format_must_be_text_or_svg():
    with pytest.raises(ValueError, match="^format must be 'text' or 'svg', got 'png'$"):
        Circ([H(0)]).diagram("png")
    with pytest.raises(TypeError, match="^argument 'format': "):
        Circ([H(0)]).diagram(1)


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of an 8-bit, non-interlaced PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and color in (2, 6)
            bpp = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


def browser_env(home):
    """The environment without what the sanitizer lane preloads into Python."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env["HOME"] = str(home)
    return env


@pytest.mark.skipif(shutil.which("chromium") is None, reason="Debian's chromium is not installed")
def test_svg_renders_in_headless_chromium(tmp_path):
    c = Circ([H(0), CX(0, 1), T(1), SWAP(1, 2), CZ(2, 0)], perm=[2, 0, 1])
    svg = tmp_path / "circuit.svg"
    svg.write_text(c.diagram("svg"))
    root = ET.fromstring(svg.read_text())
    width, height = float(root.get("width")), float(root.get("height"))
    png = tmp_path / "circuit.png"
    subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         f"--user-data-dir={tmp_path / 'profile'}", f"--screenshot={png}", "--window-size=600,300",
         "--hide-scrollbars", svg.as_uri()],
        check=True, capture_output=True, timeout=300, env=browser_env(tmp_path))
    w, h, bpp, rows = png_pixels(png)
    dark = [(x, y) for y, row in enumerate(rows) for x in range(w) if max(row[x * bpp:x * bpp + 3]) < 100]
    # Wires, boxes and labels were drawn, all inside the drawing's own size.
    assert len(dark) > 500
    assert max(x for x, _ in dark) < width and max(y for _, y in dark) < height
    # Three wires: three bands of rows that are dark across much of the drawing.
    per_row = [0] * h
    for _, y in dark:
        per_row[y] += 1
    wire_rows = [y for y in range(h) if per_row[y] > 0.4 * width]
    assert len({y // 10 for y in wire_rows}) == 3
