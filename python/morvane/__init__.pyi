# Type stub of the native classes re-exported by this package.
import typing

@typing.final
class StateVec:
    r"""
    Complex state vector used for randomized circuit evaluation.
    """

    def __init__(self, re: typing.Sequence[float], im: typing.Sequence[float]) -> None:
        r"""
        Creates a state vector from real/imaginary coefficient arrays.
        """
    def __getitem__(self, index: int) -> complex: ...
    def __setitem__(self, index: int, value: complex) -> None: ...
    def __delitem__(self, index: int) -> typing.NoReturn: ...
    def __imul__(self, other: Instr) -> StateVec: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    def hash_value(self) -> int:
        r"""
        Hashes the current normalized state.
        """
    @staticmethod
    def random(num_qubits: int) -> StateVec:
        r"""
        Creates a random normalized state.
        """
    @staticmethod
    def random_symmetric(num_qubits: int) -> StateVec:
        r"""
        Creates a random state tailored for symmetry-aware evaluator use.
        """
    def nqubits(self) -> int:
        r"""
        Returns qubit count.
        """
    def len(self) -> int:
        r"""
        Returns vector length (`2^nqubits`).
        """
    def normalize(self) -> None:
        r"""
        Normalizes the state vector in place.

        Divides every amplitude by the norm, so that the squared magnitudes sum to 1,
        then fixes the global phase as `normalize_arg` does: the first amplitude
        (or, when it is zero, the last one, or else the sum of all amplitudes)
        becomes real and non-negative.

        An effectively all-zero vector, whose squared magnitudes sum to 0, has no
        direction to keep and becomes the state |0...0>.
        """
    def normalize_arg(self) -> None:
        r"""
        Canonicalizes global phase for stable equality/hash comparison.
        """
    def clone(self) -> StateVec:
        r"""
        Returns a deep copy.
        """
    def check(self) -> bool:
        r"""
        Checks unit-norm invariant.
        """
