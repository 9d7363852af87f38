import os
import sys

import pytest

# Under the sanitizer build every call is several times slower.
SANITIZED = os.environ.get("MORVANE_SANITIZED") == "1"


def pytest_configure(config):
    """AddressSanitizer preloaded into the interpreter, which is no C++
    program, finds no libstdc++ when it starts, and its hook on throwing C++
    exceptions then aborts the process at the first exception that the
    module throws (every error that reaches Python is one). Start the run
    again, once, with libstdc++ preloaded as well."""
    preload = os.environ.get("LD_PRELOAD", "")
    if "libasan" not in preload or "libstdc++" in preload:
        return
    capman = config.pluginmanager.getplugin("capturemanager")
    if capman is not None:
        capman.stop_global_capturing()
    sys.stdout.flush()
    sys.stderr.flush()
    env = dict(os.environ, LD_PRELOAD=preload + " libstdc++.so.6")
    os.execve(sys.executable, sys.orig_argv, env)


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
