import contextlib
import os
import resource
import signal

import pytest

# Under the sanitizer build every call is several times slower.
SANITIZED = os.environ.get("MORVANE_SANITIZED") == "1"


def skip_unless_address_space_can_be_limited_to(size):
    """Skips the running test when its processes cannot be given an
    address-space limit of `size` bytes: a limit above the hard one (which
    `ulimit -v` sets too) cannot be set without CAP_SYS_RESOURCE, and a
    child's preexec_fn that tries fails the test with nothing but
    "Exception occurred in preexec_fn"."""
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    if hard != resource.RLIM_INFINITY and hard < size:
        pytest.skip(f"an address-space limit of {size} bytes is above the hard limit of {hard} bytes")


@pytest.fixture(autouse=True)
def ctrl_c_raises_keyboard_interrupt():
    """Ctrl-C (SIGINT) raises KeyboardInterrupt in every test, however the
    suite was started: a background job of a non-interactive shell (`cmd &`
    in a script) starts with SIGINT ignored, and Python then installs no
    handler. A handled signal is reset to its default action across exec,
    so the processes a test starts begin with SIGINT's default action too,
    rather than inheriting it ignored."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        # None: a handler not installed from Python, which cannot be put back.
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


def varint(n):
    """`n` as the files encode counts and lengths: LEB128, 7 bits a byte."""
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


@contextlib.contextmanager
def progress_silenced():
    """Sends what the searches print on file descriptor 1 nowhere."""
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


@pytest.fixture
def raises_panic():
    """Context manager: the block ends with a fatal assertion carrying `message`."""

    class _Raises:
        def __init__(self, message=None):
            self.message = message

        def __enter__(self):
            return self

        def __exit__(self, exc_type, exc, tb):
            assert exc_type is not None, "no fatal assertion was raised"
            assert exc_type.__name__ == "PanicException", f"{exc_type} raised instead: {exc}"
            assert exc_type.__module__ == "pyo3_runtime"
            assert issubclass(exc_type, BaseException) and not issubclass(exc_type, Exception)
            if self.message is not None:
                assert str(exc) == self.message
            self.value = exc
            return True

    return _Raises
