"""ECC files of collections that a search made: round trips, and damaged
copies that must end in an orderly error, never in a crash."""

import os
import pathlib
import subprocess
import sys

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import SANITIZED, progress_silenced
from morvane import ECCs, Evaluator, Gate, RawECCs

GATES = [Gate.from_name(n) for n in ("h", "t", "cx")]


def generate(n: int, size: int) -> ECCs:
    with progress_silenced():
        raw, _ = RawECCs.generate(Evaluator(n), GATES, size)
    return raw.simplify()


COLLECTION = generate(2, 3)


def test_generated_collection_round_trips(tmp_path: pathlib.Path):
    path = tmp_path / "eccs.ecc"
    COLLECTION.dump_postcard(str(path))
    again = ECCs.from_postcard(str(path))
    assert again == COLLECTION
    assert str(again) == str(COLLECTION)
    assert again.check() == []
    copy = tmp_path / "copy.ecc"
    again.dump_postcard(str(copy))
    assert copy.read_bytes() == path.read_bytes()


def test_files_do_not_depend_on_the_thread_count(tmp_path: pathlib.Path):
    # Enough classes for several pieces of every kind: classes encoded by
    # one task, bytes decoded by one task, exported classes turned into
    # text by one task.
    eccs = generate(3, 5)
    assert len(eccs) > 8192 and len(eccs.filter_single()) > 256
    source = tmp_path / "eccs.ecc"
    eccs.dump_postcard(str(source))
    assert source.stat().st_size > 3 * 65536
    eccs.dump_quartz(str(tmp_path / "eccs.json"))
    # The pool is made once per process: one process per thread count.
    script = (
        "import sys\n"
        "from morvane import ECCs, Gate\n"
        "for name in ('h', 't', 'tdg', 'cx'):\n"
        "    Gate.from_name(name)\n"
        "eccs = ECCs.from_postcard(sys.argv[1])\n"
        "eccs.dump_postcard(sys.argv[2] + '.ecc')\n"
        "eccs.dump_quartz(sys.argv[2] + '.json')\n"
    )
    for threads in ("1", "3"):
        out = tmp_path / f"threads-{threads}"
        env = dict(os.environ, RAYON_NUM_THREADS=threads)
        result = subprocess.run([sys.executable, "-c", script, str(source), str(out)], capture_output=True,
                                text=True, env=env)
        assert result.returncode == 0, result.stderr
        assert pathlib.Path(f"{out}.ecc").read_bytes() == source.read_bytes()
        assert pathlib.Path(f"{out}.json").read_bytes() == (tmp_path / "eccs.json").read_bytes()


def is_panic(exc: BaseException) -> bool:
    return type(exc).__name__ == "PanicException"


def use(loaded: ECCs, tmp_path: pathlib.Path) -> None:
    """Every operation on a loaded collection works or fails in order."""
    operations = [
        lambda: str(loaded),
        lambda: [c.circuits() for c in loaded.to_list()],
        lambda: loaded.filter_single(),
        lambda: loaded.check(),
        lambda: loaded.dump_quartz(str(tmp_path / "out.json")),
        lambda: loaded.dump_postcard(str(tmp_path / "out.ecc")),
    ]
    for operation in operations:
        try:
            operation()
        except BaseException as exc:  # noqa: B902 - the fatal assertion is a BaseException
            assert is_panic(exc), repr(exc)


@settings(
    max_examples=40 if SANITIZED else 300,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)
@given(st.data())
def test_damaged_files_load_or_fail_in_order(tmp_path_factory, data):
    tmp_path = tmp_path_factory.mktemp("fuzz")
    path = tmp_path / "good.ecc"
    COLLECTION.dump_postcard(str(path))
    damaged = bytearray(path.read_bytes())
    for _ in range(data.draw(st.integers(1, 4))):
        at = data.draw(st.integers(0, len(damaged) - 1))
        kind = data.draw(st.sampled_from(["flip", "set", "cut", "drop", "insert"]))
        if kind == "flip":
            damaged[at] ^= 1 << data.draw(st.integers(0, 7))
        elif kind == "set":
            damaged[at] = data.draw(st.sampled_from([0x00, 0x07, 0x08, 0x7F, 0x80, 0xFF]))
        elif kind == "cut":
            del damaged[at:]
        elif kind == "drop":
            del damaged[at]
        else:
            damaged[at:at] = data.draw(st.binary(min_size=1, max_size=6))
        if not damaged:
            damaged.append(0)
    path.write_bytes(bytes(damaged))
    try:
        loaded = ECCs.from_postcard(str(path))
    except ValueError as exc:
        assert str(exc).startswith("Failed to read postcard data: ")
        return
    except BaseException as exc:  # noqa: B902
        assert is_panic(exc), repr(exc)
        return
    use(loaded, tmp_path)
