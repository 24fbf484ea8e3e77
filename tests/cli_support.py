"""Running the command line (`python -m dravik`) in a subprocess, for the command-line tests."""
import os
import pty
import subprocess
import sys


def run(*args, cwd=None):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-m", "dravik", *args], capture_output=True, text=True,
                          env=env, cwd=cwd, timeout=300)


def summary(stdout):
    """The rows of a text summary, by label (after the "summary:" line when there is one)."""
    titled = "summary:\n" in stdout
    width = 15 if titled else 13  # indented under the title, or not
    lines = stdout.split("summary:\n", 1)[-1].splitlines()
    return {line[:width].strip(): line[width:].strip() for line in lines}


def run_on_terminal(*args):
    """Runs the command line with stderr on a pseudo-terminal: (status, stdout, what the terminal got)."""
    master, slave = pty.openpty()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    p = subprocess.Popen([sys.executable, "-m", "dravik", *args], stdout=subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:  # EIO once the child has closed the terminal
            break
        if not data:
            break
        chunks.append(data)
    out = p.stdout.read().decode()
    os.close(master)
    return p.wait(timeout=300), out, b"".join(chunks)
