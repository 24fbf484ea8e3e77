"""The package around the compiled module: its version and the README's
Python examples, run as a reader would paste them."""
import pathlib
import re

import dravik

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_version_is_the_project_version():
    project = re.search(r"project\('dravik'.*?version: '([^']+)'", (ROOT / "meson.build").read_text(), re.S)
    assert dravik.__version__ == project.group(1)
    assert "version" not in re.findall(r"^(\w+) =", (ROOT / "pyproject.toml").read_text(), re.M)


def test_readme_examples_run(tmp_path, monkeypatch, capsys):
    readme = (ROOT / "README.md").read_text()
    code = "\n".join(re.findall(r"^```python\n(.*?)^```$", readme, re.S | re.M))
    monkeypatch.chdir(tmp_path)  # the example writes its files into the working directory
    exec(compile(code, "README.md", "exec"), {"__name__": "readme"})
    assert (tmp_path / "eccs.json").exists() and (tmp_path / "eccs.bin").exists()
    assert "OPENQASM 2.0;" in capsys.readouterr().out
