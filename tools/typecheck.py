#!/usr/bin/env python3
"""Type checks run by `make test`, against the built package (PYTHONPATH=build/python):

1. mypy's stubtest compares the committed stubs with the module at run time
   (tools/stubtest-allowlist.txt silences only what pybind11 makes unavoidable);
2. `mypy --strict` on the Python blocks of README.md (joined in order into
   one file, as a reader would paste them) and on tools/demo.py.

Usage: PYTHONPATH=build/python /usr/bin/python3 tools/typecheck.py
"""
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"


def readme_python(text):
    """The ```python blocks of a Markdown text, joined in order."""
    return "\n".join(m.group(1) for m in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M))


def run(*args):
    env = dict(os.environ, MYPY_CACHE_DIR=str(BUILD / "mypy-cache"))
    return subprocess.run([sys.executable, "-m", *args], cwd=ROOT, env=env).returncode


def main():
    example = BUILD / "typecheck" / "readme_example.py"
    example.parent.mkdir(parents=True, exist_ok=True)
    example.write_text(readme_python((ROOT / "README.md").read_text()))
    failed = run("mypy.stubtest", "--allowlist", "tools/stubtest-allowlist.txt", "dravik")
    failed |= run("mypy", "--strict", str(example.relative_to(ROOT)), "tools/demo.py")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
