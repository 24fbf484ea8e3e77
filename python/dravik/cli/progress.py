"""Progress on standard error, and where the native code's own output goes."""
import contextlib
import os
import sys
import time

def _flush_native_stdout():
    """Flushes C stdio, where the native search writes its progress lines."""
    sys.stdout and sys.stdout.flush()
    import ctypes

    with contextlib.suppress(Exception):
        ctypes.CDLL(None).fflush(None)


@contextlib.contextmanager
def _native_stdout_to(fd, source=1):
    """Sends what native code writes to file descriptor `source` (standard
    output unless given) to `fd` instead."""
    _flush_native_stdout()
    saved = os.dup(source)
    try:
        os.dup2(fd, source)
        yield
    finally:
        _flush_native_stdout()
        os.dup2(saved, source)
        os.close(saved)


def _si(x):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if x >= scale:
            return f"{x / scale:.1f}{unit}"
    return f"{x:.0f}"


def _clock(seconds):
    m, s = divmod(int(seconds), 60)
    h, m = divmod(m, 60)
    return f"{h}:{m:02}:{s:02}" if h else f"{m}:{s:02}"


class Progress:
    """How a search is going, on standard error. Modes: "live" keeps one line
    up to date (for a terminal), "lines" passes the search's own progress
    lines through, "none" shows nothing. The search's lines never reach
    standard output, which holds only the command's result."""

    INTERVAL = 0.1  # seconds between redraws of the live line

    def __init__(self, err, mode, start):
        self.err, self.mode, self.start = err, mode, start
        self.shown = False
        self.drawn_at = -1.0

    @contextlib.contextmanager
    def search(self, max_size):
        """Around a native search; yields the `progress` hook to pass to it."""
        began = time.monotonic()

        def hook(info):
            now = time.monotonic()
            if now - self.drawn_at < self.INTERVAL:
                return
            rate = info["evaluated"] / max(now - began, 1e-6)
            self._draw(f"searching: length {info['length'] + 1}/{max(max_size, 1)}, "
                       f"explored {info['explored']:,}, queued {info['queued']:,}, "
                       f"classes {info['classes']:,}, {_si(rate)} circuits/s, "
                       f"{_clock(time.perf_counter() - self.start)}")

        if self.mode == "lines":
            self.err.flush()
            with _native_stdout_to(self.err.fileno()):
                yield None
            return
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            with _native_stdout_to(devnull):
                yield hook if self.mode == "live" else None
        finally:
            os.close(devnull)

    @contextlib.contextmanager
    def native(self, display=False):
        """Around a native prover call. What it writes on standard error (the
        prover's messages and progress displays) is shown in "lines" mode, and
        in "live" mode when `display` makes it this command's display; what it
        writes on standard output (the proof export's lines) goes to standard
        error in "lines" mode. Everything else goes nowhere."""
        self.clear()
        with contextlib.suppress(OSError, ValueError):
            self.err.flush()
        with contextlib.ExitStack() as stack:
            devnull = os.open(os.devnull, os.O_WRONLY)
            stack.callback(os.close, devnull)
            stack.enter_context(_native_stdout_to(2 if self.mode == "lines" else devnull))
            if not (self.mode == "lines" or (self.mode == "live" and display)):
                stack.enter_context(_native_stdout_to(devnull, source=2))
            yield

    def phase(self, text):
        """A step after the search (simplifying, writing ...), on the live line."""
        if self.mode == "live":
            self._draw(f"{text} ... {_clock(time.perf_counter() - self.start)}")

    def step(self, text):
        """Like `phase`, for steps that come quickly: redrawn at most every INTERVAL."""
        if self.mode == "live" and time.monotonic() - self.drawn_at >= self.INTERVAL:
            self.phase(text)

    def clear(self):
        if self.shown:
            self.shown = False
            with contextlib.suppress(OSError, ValueError):
                self.err.write("\r\x1b[K")
                self.err.flush()

    def _draw(self, text):
        try:
            width = os.get_terminal_size(self.err.fileno()).columns or 80
        except (OSError, ValueError):
            width = 80
        self.shown = True  # first: an interrupt may land between any two steps
        self.drawn_at = time.monotonic()
        self.err.write("\r" + text[: max(width - 1, 10)] + "\x1b[K")
        self.err.flush()


def _progress_mode(requested, err):
    if requested == "auto":
        try:
            return "live" if err.isatty() else "none"
        except (OSError, ValueError):
            return "none"
    return requested
