"""ECC and ECCs as Python sees them, on collections written by hand as ECC
files (the search that makes them is not needed for this)."""

import inspect
import pathlib

import pytest

import morvane
from morvane import ECC, ECCs, IdentityProver

from conftest import varint


# --- a hand encoder of the ECC file ------------------------------------------



def instr(name: str, q0: int, q1: int = 255) -> bytes:
    raw = name.encode()
    return varint(len(raw)) + raw + bytes([q0, q1])


def perm(*entries: int) -> bytes:
    raw = len(entries) << 24
    for i, e in enumerate(entries):
        raw |= e << (3 * i)
    return varint(raw)


def member(instrs: list[bytes], p: bytes) -> bytes:
    return varint(len(instrs)) + b"".join(instrs) + p


def ecc(*members: bytes) -> bytes:
    return varint(len(members)) + b"".join(members)


def eccs(classes: list[bytes], nqubits: int) -> bytes:
    return varint(len(classes)) + b"".join(classes) + varint(nqubits)


EXAMPLE = bytes.fromhex("01 02 00 80 80 80 08 02 01 68 00 FF 01 68 00 FF 80 80 80 08 01")

# Classes 0 to 9 have one member each and are not exported; class 10 has
# three members over two distinct permutations.
FILLER = ecc(member([instr("h", 0)], perm(0, 1)))
THREE_MEMBERS = eccs(
    [FILLER] * 10
    + [
        ecc(
            member([], perm(0, 1)),
            member([instr("x", 0)], perm(1, 0)),
            member([instr("z", 1)], perm(0, 1)),
        )
    ],
    2,
)


@pytest.fixture
def load(tmp_path: pathlib.Path):
    """Writes the bytes to a file and loads them with ECCs.from_postcard."""
    counter = iter(range(1_000_000))

    def _load(data: bytes) -> ECCs:
        path = tmp_path / f"in{next(counter)}.ecc"
        path.write_bytes(data)
        return ECCs.from_postcard(str(path))

    return _load


# --- the classes ---------------------------------------------------------------


def test_classes_have_no_constructor_and_report_builtins():
    for cls in (ECC, ECCs):
        with pytest.raises(TypeError):
            cls()
        assert cls.__module__ == "builtins"
    assert ECC.__doc__ == "One equivalence class of circuits."
    assert ECCs.__doc__ == "Collection of equivalence classes for a fixed number of qubits."


@pytest.mark.parametrize(
    "cls, name, signature, doc",
    [
        (ECC, "circuits", "($self)", "Returns all circuits in this class with swap instructions materialized."),
        (ECCs, "dump_quartz", "($self, filepath)", "Exports ECCs to Quartz JSON format."),
        (ECCs, "from_postcard", "(filepath)", "Loads ECCs from a postcard file."),
        (ECCs, "dump_postcard", "($self, filepath)", "Saves ECCs as postcard."),
        (ECCs, "check", "($self)", "Returns classes that fail randomized equivalence checks."),
        (ECCs, "to_list", "($self)", "Returns all classes as a Python list."),
        (ECCs, "filter_single", "($self)", "Removes classes with only one circuit."),
    ],
)
def test_text_signatures_and_docstrings(cls, name, signature, doc):
    method = getattr(cls, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_special_methods_and_property_carry_no_docstring():
    assert ECCs.nqubits.__doc__ is None
    for cls in (ECC, ECCs):
        for name in ("__str__", "__eq__", "__ne__"):
            assert getattr(cls, name).__doc__ is None
    assert ECCs.__len__.__doc__ is None


def test_worked_example(load):
    loaded = load(EXAMPLE)
    assert len(loaded) == 1
    assert loaded.nqubits == 1
    assert str(loaded) == "ECC {\n\t,\n\th(0) h(0),\n}"
    [cls] = loaded.to_list()
    assert isinstance(cls, ECC)
    assert str(cls) == "ECC {\n\t,\n\th(0) h(0),\n}"


def test_empty_collection(load):
    loaded = load(bytes.fromhex("00 03"))
    assert len(loaded) == 0
    assert loaded.nqubits == 3
    assert str(loaded) == ""
    assert loaded.to_list() == []


def test_circuits_materialise_swaps(load):
    loaded = load(
        eccs([ecc(member([instr("h", 0)], perm(0, 1, 2)), member([instr("h", 1)], perm(1, 0, 2)))], 3)
    )
    [cls] = loaded.to_list()
    circuits = cls.circuits()
    assert [[str(i) for i in c] for c in circuits] == [["h(0)"], ["h(1)", "swap(0, 1)"]]
    assert all(isinstance(i, morvane.Instr) for c in circuits for i in c)


def test_text_skips_classes_of_one_member(load):
    pair = ecc(member([instr("x", 0), instr("x", 0)], perm(0)), member([], perm(0)))
    single = ecc(member([instr("h", 0)], perm(0)))
    loaded = load(eccs([single, pair, ecc(), pair, single], 1))
    text = "ECC {\n\tx(0) x(0),\n\t,\n}"
    assert str(loaded) == text + " & " + text
    assert str(load(eccs([single, single], 1))) == ""


def test_equality(load):
    a = load(EXAMPLE)
    assert a == load(EXAMPLE)
    assert not (a != load(EXAMPLE))
    # Same classes, another qubit count.
    other_n = load(EXAMPLE[:-1] + b"\x02")
    assert a != other_n
    assert a.to_list() == other_n.to_list()
    # The same instructions with another permutation word.
    swapped = load(eccs([ecc(member([], perm(1, 0)))], 2))
    plain = load(eccs([ecc(member([], perm(0, 1)))], 2))
    assert swapped.to_list()[0] != plain.to_list()[0]
    # Only == and !=; another type is NotImplemented.
    assert a != 1 and not (a == "x")
    [cls] = a.to_list()
    assert cls != a
    for x, y in ((a, a), (cls, cls)):
        with pytest.raises(TypeError):
            x < y  # noqa: B015
        with pytest.raises(TypeError):
            x >= y  # noqa: B015
    with pytest.raises(TypeError):
        hash(a)


def test_filter_single_and_to_list_copy(load):
    pair = ecc(member([instr("x", 0), instr("x", 0)], perm(0)), member([], perm(0)))
    single = ecc(member([instr("h", 0)], perm(0)))
    loaded = load(eccs([single, pair, ecc(), single, pair], 7))
    kept = loaded.filter_single()
    assert isinstance(kept, ECCs)
    assert len(kept) == 2
    assert kept.nqubits == 7
    assert kept == load(eccs([pair, pair], 7))
    assert len(loaded) == 5
    listed = loaded.to_list()
    assert len(listed) == 5
    assert listed is not loaded.to_list() and listed == loaded.to_list()


def test_methods_without_arguments_refuse_arguments(load):
    loaded = load(EXAMPLE)
    with pytest.raises(TypeError):
        loaded.to_list(1)
    with pytest.raises(TypeError):
        loaded.filter_single(x=1)
    with pytest.raises(TypeError):
        loaded.to_list()[0].circuits(0)


def test_check_returns_the_failing_classes(load):
    wrong = ecc(member([instr("h", 0)], perm(0)), member([instr("x", 0)], perm(0)))
    right = ecc(member([instr("x", 0), instr("x", 0)], perm(0)), member([], perm(0)))
    loaded = load(eccs([right, wrong, ecc(member([instr("h", 0)], perm(0)))], 1))
    failing = loaded.check()
    assert isinstance(failing, list)
    assert failing == load(eccs([wrong], 1)).to_list()
    assert load(eccs([right], 1)).check() == []


def test_check_refuses_what_a_state_cannot_hold(load, raises_panic):
    with raises_panic("Cannot check ECCs of 40 qubits: at most 8 qubits are supported"):
        load(eccs([], 40)).check()
    with raises_panic("Qubit index 5 is out of range for a state of 1 qubits"):
        load(eccs([ecc(member([instr("h", 0)], perm(0)), member([instr("h", 5)], perm(0)))], 1)).check()
    with raises_panic("ECC has no members"):
        load(eccs([ecc()], 1)).check()


# --- the file ------------------------------------------------------------------


def test_round_trip_is_byte_for_byte(load, tmp_path):
    data = eccs(
        [
            ecc(member([], perm(0, 1, 2)), member([instr("cx", 0, 1), instr("rz(pi/3)", 2)], perm(0, 2, 1))),
            ecc(),
            ecc(member([], perm())),
        ],
        0,
    )
    loaded = load(data)
    out = tmp_path / "out.ecc"
    loaded.dump_postcard(str(out))
    assert out.read_bytes() == data
    assert ECCs.from_postcard(filepath=str(out)) == loaded
    # An existing longer file is truncated.
    out.write_bytes(b"\xff" * 500)
    loaded.dump_postcard(filepath=str(out))
    assert out.read_bytes() == data


def test_trailing_bytes_are_ignored(load):
    assert load(EXAMPLE + b"\x00\xff\x17") == load(EXAMPLE)


def test_truncation_anywhere(load):
    for n in range(len(EXAMPLE)):
        with pytest.raises(ValueError) as info:
            load(EXAMPLE[:n])
        assert str(info.value) == "Failed to read postcard data: Hit the end of buffer, expected more data"


@pytest.mark.parametrize(
    "data, message",
    [
        (bytes.fromhex("80 80 80 80 80 00"), "Found a varint that didn't terminate. Is the usize too big for this platform?"),
        (bytes.fromhex("00 80 80 80 80 10"), "Serde Deserialization Error"),
        (bytes.fromhex("01 01 01 02 C3 28 00 FF 00 01"), "Tried to parse invalid utf-8"),
        (bytes.fromhex("01 01 01") + varint(8193) + b"a" * 8193 + bytes.fromhex("00 FF 00 01"),
         "Hit the end of buffer, expected more data"),
    ],
)
def test_decoding_errors(load, data, message):
    with pytest.raises(ValueError) as info:
        load(data)
    assert str(info.value) == "Failed to read postcard data: " + message


def test_unknown_gate_is_fatal(load, raises_panic):
    with raises_panic("Failed to deserialize Gate16 from foo\u2020"):
        load(eccs([ecc(member([instr("foo\u2020", 0)], perm(0)))], 1))


def test_file_errors(load, tmp_path):
    loaded = load(EXAMPLE)
    missing = tmp_path / "missing" / "x"
    with pytest.raises(OSError) as info:
        loaded.dump_postcard(str(missing))
    assert str(info.value) == "Failed to create file: No such file or directory (os error 2)"
    with pytest.raises(OSError) as info:
        ECCs.from_postcard(str(missing))
    assert str(info.value) == "Failed to open file: No such file or directory (os error 2)"
    with pytest.raises(OSError) as info:
        loaded.dump_quartz(str(missing))
    assert str(info.value) == "Failed to create file: No such file or directory (os error 2)"


# A prover file as the prover writes it: the assumed identities, no proved
# ones, no rules.
def prover_file(*assumed: bytes) -> bytes:
    return varint(len(assumed)) + b"".join(assumed) + bytes([0, 0])


# Small files go out only as the writer closes them; large ones pass the
# writer's 8192-byte buffer and fail on an earlier write.
NO_SPACE = "No space left on device (os error 28)"


@pytest.mark.parametrize(
    "kind, data, write, message",
    [
        ("ECC file", EXAMPLE, "dump_postcard", "Failed to write postcard data: " + NO_SPACE),
        ("ECC file", eccs([FILLER] * 3000, 2), "dump_postcard", "Failed to write postcard data: " + NO_SPACE),
        ("prover file", prover_file(), "dump_postcard", "Failed to write postcard data: " + NO_SPACE),
        ("prover file", prover_file(member([instr("h", 0)] * 3000, perm(0))), "dump_postcard",
         "Failed to write postcard data: " + NO_SPACE),
        ("ECC file", EXAMPLE, "dump_quartz", "Failed to write JSON: " + NO_SPACE),
        ("ECC file", THREE_MEMBERS, "dump_quartz", "Failed to write JSON: " + NO_SPACE),
    ],
)
def test_a_full_disk_is_reported_as_the_system_reports_it(tmp_path, kind, data, write, message):
    if not pathlib.Path("/dev/full").exists():
        pytest.skip("no /dev/full")
    source = tmp_path / "source.bin"
    source.write_bytes(data)
    loaded = (ECCs if kind == "ECC file" else IdentityProver).from_postcard(str(source))
    with pytest.raises(ValueError) as info:
        getattr(loaded, write)("/dev/full")
    assert str(info.value) == message


def test_filepath_must_be_str(load):
    loaded = load(EXAMPLE)
    for call in (loaded.dump_postcard, loaded.dump_quartz, ECCs.from_postcard):
        with pytest.raises(TypeError) as info:
            call(pathlib.Path("x"))
        assert str(info.value).startswith("argument 'filepath': ")


# --- Quartz export -------------------------------------------------------------


def test_quartz_worked_example(load, tmp_path):
    out = tmp_path / "out.json"
    load(THREE_MEMBERS).dump_quartz(str(out))
    a0 = (
        '[[[1,0],[]],[[2,2],[["x",["Q0"],["Q0"]],["swap",["Q0","Q1"],["Q0","Q1"]]]],'
        '[[2,1],[["z",["Q1"],["Q1"]]]]]'
    )
    a1 = (
        '[[[2,1],[["swap",["Q0","Q1"],["Q0","Q1"]]]],[[1,1],[["x",["Q0"],["Q0"]]]],'
        '[[2,2],[["z",["Q1"],["Q1"]],["swap",["Q0","Q1"],["Q0","Q1"]]]]]'
    )
    assert out.read_bytes() == ('[[[0],[0]],{"a_0":' + a0 + ',"a_1":' + a1 + "}]").encode()


def test_quartz_without_exported_classes(load, tmp_path):
    out = tmp_path / "out.json"
    load(eccs([FILLER, ecc()], 2)).dump_quartz(filepath=str(out))
    assert out.read_bytes() == b"[[[0],[0]],{}]"


# --- damaged files -------------------------------------------------------------


def test_damaged_classes_fail_in_order(load, tmp_path, raises_panic):
    # A class without members.
    [empty] = load(eccs([ecc()], 1)).to_list()
    with raises_panic("ECC has no members"):
        str(empty)
    with raises_panic("ECC has no members"):
        empty.circuits()
    # Permutations of two lengths in one class.
    mixed = load(eccs([ecc(member([], perm(0, 1)), member([], perm(0, 1, 2)))], 3))
    with raises_panic("assertion failed: self.len() == other.len()"):
        str(mixed)
    with raises_panic("assertion failed: self.len() == other.len()"):
        mixed.dump_quartz(str(tmp_path / "mixed.json"))
    assert not (tmp_path / "mixed.json").exists()
    # A word claiming 15 positions.
    long = load(eccs([ecc(member([], varint(0x0F000000)), member([], varint(0x0F000000)))], 3))
    with raises_panic("assertion failed: idx < 8"):
        str(long)
