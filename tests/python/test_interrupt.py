"""Ctrl-C during a long call: a search answers a signal between its rounds with
the exception that the signal's Python handler raised, promptly, and the
module goes on working afterwards."""

import contextlib
import os
import signal
import subprocess
import tempfile
import time

import pytest

from morvane import Evaluator, Gate, RawECCs

from conftest import progress_silenced

H = Gate.from_name("h")
X = Gate.from_name("x")
T = Gate.from_name("t")
CX = Gate.from_name("cx")
CZ = Gate.from_name("cz")

# Several seconds of search on every core (several times that under the
# sanitizer); interrupted, it runs for a fraction of a second.
LONG = ([H, X, CZ, T], 4, 8)
# What that search prints when it runs to its end: a line every 400 of its
# 282,842 expansions.
LONG_LINES = (282842 + 399) // 400

# The signal comes this long after the call starts; the call must have ended
# this long after the signal.
DELAY = 0.3
PROMPT = 1.5


@contextlib.contextmanager
def progress_captured():
    """Collects what the search prints on file descriptor 1; yields a list
    that holds the text once the block is left."""
    text = []
    saved = os.dup(1)
    with tempfile.TemporaryFile() as f:
        os.dup2(f.fileno(), 1)
        try:
            yield text
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            f.seek(0)
            text.append(f.read().decode())


def long_generate():
    gates, nqubits, max_size = LONG
    return RawECCs.generate(Evaluator(nqubits), gates, max_size)


def assert_module_works():
    ev = Evaluator(3)
    with progress_silenced():
        raw, counters = RawECCs.generate(ev, [H, CX], 5)
    assert counters == [177, 1593, 1751]
    raw.check_identity_subset(raw, ev)
    assert len(raw.switch_evaluator(Evaluator(3)).simplify()) == len(raw.simplify())


def test_sigint_ends_a_long_search_with_keyboard_interrupt():
    # Another process sends the signal: this one holds the interpreter lock
    # throughout the call, so none of its own threads could.
    with progress_captured() as text:
        killer = subprocess.Popen(["/bin/sh", "-c", f"sleep {DELAY}; kill -INT {os.getpid()}"])
        try:
            start = time.monotonic()
            with pytest.raises(KeyboardInterrupt):
                long_generate()
            elapsed = time.monotonic() - start
        finally:
            killer.wait()
    lines = text[0].count("\n")
    # Ended inside the call, which printed some of its lines but not all.
    assert 1 <= lines < LONG_LINES
    assert elapsed < DELAY + PROMPT
    assert_module_works()


def test_a_signal_handlers_exception_passes_through_unchanged():
    class Stop(Exception):
        pass

    raised = []

    def handler(signum, frame):
        raised.append(Stop("stopped by the handler"))
        raise raised[-1]

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        with progress_silenced():
            signal.setitimer(signal.ITIMER_REAL, DELAY)
            start = time.monotonic()
            with pytest.raises(Stop) as info:
                long_generate()
            elapsed = time.monotonic() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(raised) == 1 and info.value is raised[0]
    assert str(info.value) == "stopped by the handler"
    # The traceback still reaches into the handler that raised it.
    assert info.traceback[-1].name == "handler"
    assert elapsed < DELAY + PROMPT
    assert_module_works()


@pytest.fixture(scope="module")
def many_classes():
    # 265,475 classes, witnessing 11,074 identities.
    with progress_silenced():
        raw, _ = RawECCs.generate(Evaluator(3), [H, T, CX], 7)
        return raw.simplify()


@pytest.mark.parametrize("method", ["to_list", "to_identity_circuits"])
def test_a_signal_ends_a_call_that_hands_out_many_objects(many_classes, method):
    # Calls that copy or convert every class: on millions of classes they
    # take seconds. Timed against the whole call, so that a slow machine or
    # build changes both sides.
    call = getattr(many_classes, method)
    start = time.monotonic()
    call()
    whole = time.monotonic() - start

    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, whole / 10)
        start = time.monotonic()
        with pytest.raises(Stop):
            call()
        elapsed = time.monotonic() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # Without checks inside it, the call runs to its end before the handler.
    assert elapsed < whole * 0.6
    # And the collection is whole afterwards.
    assert len(call()) == {"to_list": 265475, "to_identity_circuits": 11074}[method]
