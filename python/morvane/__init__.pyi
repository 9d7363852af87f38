# Type stub of the native classes re-exported by this package.
import typing

import numpy
import numpy.typing

@typing.final
class Argument:
    r"""
    A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions.
    """

    def __init__(self, regid: str, index: int) -> None:
        r"""
        A register argument given as a register name and an index, such as `q` and `0`.
        """
    @property
    def regid(self) -> str: ...
    @regid.setter
    def regid(self, value: str) -> None: ...
    @property
    def index(self) -> int: ...
    @index.setter
    def index(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@typing.final
class Instruction:
    r"""
    A high-level instruction with gate + explicit quantum/classical register arguments.
    """

    def __init__(
        self,
        gate: Gate,
        qargs: typing.Sequence[Argument | tuple[str, int]],
        cargs: typing.Sequence[Argument | tuple[str, int]] = ...,
    ) -> None:
        r"""
        A high-level instruction with explicit quantum and classical arguments.
        """
    @property
    def gate(self) -> Gate: ...
    @gate.setter
    def gate(self, value: Gate) -> None: ...
    @property
    def qargs(self) -> list[Argument]: ...
    @qargs.setter
    def qargs(self, value: typing.Sequence[Argument]) -> None: ...
    @property
    def cargs(self) -> list[Argument]: ...
    @cargs.setter
    def cargs(self, value: typing.Sequence[Argument]) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@typing.final
class Gate:
    r"""
    Parameterized quantum gate definition used by both search and Python APIs.
    """

    def __init__(
        self,
        name: str,
        params: typing.Sequence[str],
        matrix: numpy.typing.ArrayLike,
    ) -> None: ...
    @property
    def name(self) -> str:
        r"""
        Gate name.
        """
    @property
    def params(self) -> list[str]:
        r"""
        Symbolic parameter list.
        """
    @property
    def params_f(self) -> list[float]:
        r"""
        Numeric parameters evaluated with support for `pi` expressions.
        """
    @property
    def matrix(self) -> numpy.typing.NDArray[numpy.complex128]:
        r"""
        Dense unitary matrix.
        """
    @property
    def nqargs(self) -> int:
        r"""
        Number of qubit arguments required by this gate.
        """
    @staticmethod
    def from_name(name: str) -> Gate | None:
        r"""
        Looks up a built-in gate by display name.
        """
    def adjoint(self) -> Gate:
        r"""
        Returns the adjoint (inverse) gate.
        """
    @typing.overload
    def __call__(self, *args: int) -> Instr:
        r"""
        Binds arguments and returns either compact `Instr` (integer qargs)
        or high-level `Instruction` (register-style args).
        """
    @typing.overload
    def __call__(self, *args: Argument) -> Instruction: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@typing.final
class Instr:
    r"""
    A compact, index-only quantum instruction used internally by the search/prover.
    """

    def __init__(self, gate: Gate, qargs: typing.Sequence[int]) -> None: ...
    @property
    def gate(self) -> Gate:
        r"""
        Underlying gate.
        """
    @property
    def qargs(self) -> bytes:
        r"""
        Qubit arguments as dense integer indices.
        """
    def apply_permutation(self, perm: list[int]) -> Instr:
        r"""
        Applies a qubit permutation.
        """
    def permut(self, perm: list[int]) -> Instr:
        r"""
        Alias of `apply_permutation`.
        """
    def arg_mask(self) -> int:
        r"""
        Bitmask of qubits touched by this instruction.
        """
    def pass_mask(self, mask: int) -> int | None:
        r"""
        Updates a frontier mask for left-to-right scheduling checks.
        """
    def largest_qubit(self) -> int:
        r"""
        Largest qubit index touched by this instruction.
        """
    def disjoint(self, other: Instr) -> bool:
        r"""
        Returns `true` when this and `other` touch disjoint qubits.
        """
    def adjoint(self) -> Instr:
        r"""
        Returns the adjoint instruction.
        """
    def position_of_qubit(self, qubit: int) -> int | None:
        r"""
        Returns position of `qubit` in argument list, if present.
        """
    def __hash__(self) -> int: ...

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

@typing.final
class ECC:
    r"""
    One equivalence class of circuits.
    """

    def circuits(self) -> list[list[Instr]]:
        r"""
        Returns all circuits in this class with swap instructions materialized.
        """
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class ECCs:
    r"""
    Collection of equivalence classes for a fixed number of qubits.
    """

    @property
    def nqubits(self) -> int: ...
    def dump_quartz(self, filepath: str) -> None:
        r"""
        Exports ECCs to Quartz JSON format.
        """
    @staticmethod
    def from_postcard(filepath: str) -> ECCs:
        r"""
        Loads ECCs from a postcard file.
        """
    def dump_postcard(self, filepath: str) -> None:
        r"""
        Saves ECCs as postcard.
        """
    def check(self) -> list[ECC]:
        r"""
        Returns classes that fail randomized equivalence checks.
        """
    def to_list(self) -> list[ECC]:
        r"""
        Returns all classes as a Python list.
        """
    def filter_single(self) -> ECCs:
        r"""
        Removes classes with only one circuit.
        """
    def to_identity_circuits(self) -> list[tuple[IdentityCirc, Circ, Circ]]:
        r"""
        Converts classes into canonical identities plus witness circuit pairs.
        """
    def __len__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class RawECCs:
    r"""
    Mutable ECC map keyed by evaluator hash.

    This is the direct output of the search algorithm before final simplification.
    """

    def __init__(self, evaluator: Evaluator) -> None:
        r"""
        Initializes the raw map with the empty circuit class.
        """
    @staticmethod
    def search_naive(
        evaluator: Evaluator, instrs: typing.Sequence[Instr], max_size: int
    ) -> tuple[RawECCs, list[int]]:
        r"""
        Exhaustive baseline search without permutation-based multiplicity reduction.
        """
    @staticmethod
    def search(
        evaluator: Evaluator, instrs: typing.Sequence[Instr], max_size: int
    ) -> tuple[RawECCs, list[int]]:
        r"""
        Optimized search using permutation-equivalent placements per circuit.
        """
    def simplify(self) -> ECCs:
        r"""
        Converts raw buckets into sorted, normalized ECCs.
        """
    @staticmethod
    def generate(
        evaluator: Evaluator, gates: typing.Sequence[Gate], max_size: int
    ) -> tuple[RawECCs, list[int]]:
        r"""
        Generates ECCs from a gate set using the optimized search.

        Adjoint gates are added automatically if missing.
        """
    @staticmethod
    def generate_naive(
        evaluator: Evaluator, gates: typing.Sequence[Gate], max_size: int
    ) -> tuple[RawECCs, list[int]]:
        r"""
        Generates ECCs from a gate set using the naive search.
        """
    def find_equivalents(self, evaluator: Evaluator, instrs: typing.Sequence[Instr]) -> ECC | None:
        r"""
        Python wrapper returning equivalent circuits for a candidate program.
        """
    def compute_next_key(self, evaluator: Evaluator, current_key: int, instr: Instr) -> int | None:
        r"""
        Computes the next reachable ECC hash after appending one instruction.

        Returns `None` when the resulting state was not discovered in this map.
        """
    def switch_evaluator(self, new_evaluator: Evaluator) -> RawECCs:
        r"""
        Re-evaluates all stored circuits under a new evaluator.

        Useful for cross-checking evaluator-independence of discovered classes.
        """
    def check_identity_subset(self, ecc1: RawECCs, evaluator: Evaluator) -> None:
        r"""
        Checks that every identity in `self` is representable in `ecc1`.
        """

@typing.final
class Evaluator:
    r"""
    Randomized evaluator used to hash circuits and recover permutation metadata.
    """

    def __init__(self, nqubits: int) -> None:
        r"""
        Creates a random evaluator for `nqubits`.
        """
    def nqubits(self) -> int:
        r"""
        Returns evaluator qubit count.
        """
    def evaluate(
        self, instrs: typing.Sequence[Instr]
    ) -> tuple[StateVec, tuple[int, ...], tuple[int, ...], StateVec]:
        r"""
        Python wrapper for circuit evaluation.
        """
    def initial_key(self) -> int:
        r"""
        Hash key for the empty circuit under this evaluator.
        """
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

@typing.final
class Circ:
    r"""
    Circuit with an explicit trailing qubit permutation.
    """

    def __init__(self, instrs: typing.Sequence[Instr], perm: list[int] | None = None) -> None:
        r"""
        Creates a circuit from instructions and an optional permutation.
        """
    @property
    def instrs(self) -> list[Instr]: ...
    @property
    def perm(self) -> tuple[int, ...]: ...
    def nqubits(self) -> int:
        r"""
        Number of qubits tracked by the permutation.
        """
    def rotate_representative(self) -> IdentityCirc:
        r"""
        Returns canonical identity representative across rotations/permutations.
        """
    def representative(self) -> Circ:
        r"""
        Returns canonical circuit representative.
        """
    def representative_with_perm(self) -> tuple[Circ, tuple[int, ...]]:
        r"""
        Returns `(representative, applied_perm)` used in canonicalization.
        """
    def permut(self, perm: list[int]) -> Circ:
        r"""
        Applies a qubit permutation to this circuit.
        """
    def remove_swaps(self) -> Circ:
        r"""
        Removes explicit swap gates into the stored trailing permutation.
        """
    def inverse(self) -> Circ:
        r"""
        Returns inverse circuit.
        """
    def rotate(self, n: int) -> Circ:
        r"""
        Circularly rotates instruction order by `n`.
        """
    def len(self) -> int:
        r"""
        Number of instructions.
        """
    def is_empty(self) -> bool:
        r"""
        Returns whether the circuit is empty.
        """
    def instrs_with_swaps(self) -> list[Instr]:
        r"""
        Returns instructions plus swaps needed for stored permutation.
        """
    def __len__(self) -> int: ...
    def __getitem__(self, idx: int) -> Instr: ...
    __iter__: typing.ClassVar[None]
    def __add__(self, other: Circ) -> Circ: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: Circ) -> bool: ...
    def __le__(self, other: Circ) -> bool: ...
    def __gt__(self, other: Circ) -> bool: ...
    def __ge__(self, other: Circ) -> bool: ...
    def __hash__(self) -> int: ...

@typing.final
class IdentityCirc:
    r"""
    Canonical identity circuit (a circuit proven equivalent to identity).
    """

    def __init__(self, circuit: Circ) -> None:
        r"""
        Creates an identity circuit and checks it is semantically valid.
        """
    @property
    def inner(self) -> Circ:
        r"""
        Underlying circuit representation.
        """
    @staticmethod
    def from_python(obj: typing.Any) -> IdentityCirc:
        r"""
        Parses a Python-serialized identity object.
        """
    def pythonize(self) -> dict[str, typing.Any]:
        r"""
        Converts this identity to a Python-serializable form.
        """
    def nqubits(self) -> int:
        r"""
        Returns number of qubits.
        """
    def qargs_forward(self, gate_id: int) -> list[int]:
        r"""
        For each argument of gate `gate_id`, returns next gate index using that qubit.
        """
    def qargs_backward(self, gate_id: int) -> list[int]:
        r"""
        For each argument of gate `gate_id`, returns previous gate index using that qubit.
        """
    def check(self) -> bool:
        r"""
        Randomized semantic check that this circuit is identity.
        """
    def hash_value(self) -> int:
        r"""
        Stable hash of the canonical identity representation.
        """
    def __len__(self) -> int: ...
    def __getitem__(self, idx: int) -> Instr: ...
    __iter__: typing.ClassVar[None]
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: IdentityCirc) -> bool: ...
    def __le__(self, other: IdentityCirc) -> bool: ...
    def __gt__(self, other: IdentityCirc) -> bool: ...
    def __ge__(self, other: IdentityCirc) -> bool: ...
    def __hash__(self) -> int: ...

@typing.final
class IdentityProver:
    r"""
    Rule-based prover for circuit identities.

    The prover is built from ECCs, extracts assumed rules, and can then:
    - check whether a target identity is derivable,
    - produce visited states for diagnostics,
    - export explicit proof traces.
    """

    @staticmethod
    def build_from_eccs(eccs: ECCs) -> IdentityProver:
        r"""
        Python entrypoint: builds a prover from generated ECCs.
        """
    def par_apply_rules(self, identity: IdentityCirc, additional_size: int) -> list[IdentityCirc]:
        r"""
        Applies one round of parallel rule rewriting bounded by `additional_size`.
        """
    def add_identity(self, identity: IdentityCirc, additional_size: int, count_limit: int) -> bool:
        r"""
        Inserts one identity into the prover, deriving it when possible.

        Returns `true` when this identity must be kept as an assumption.
        """
    def add_identity_search(
        self, identity: IdentityCirc, additional_size: int, count_limit: int
    ) -> tuple[set[IdentityCirc], bool]:
        r"""
        Internal bounded search used by [`Self::add_identity`].

        Returns `(visited, assumed)`, where `assumed` is `true` when the identity could not be derived within `count_limit`.
        """
    def prove_identity(self, identity: IdentityCirc, additional_size: int, count_limit: int) -> IdentityCirc | None:
        r"""
        Attempts to prove one identity.

        Returns `None` if proved, or `Some(identity)` if the search exceeded limits.
        """
    def prove_identity_with_visited(
        self, identity: IdentityCirc, additional_size: int, count_limit: int
    ) -> tuple[IdentityCirc | None, set[IdentityCirc]]:
        r"""
        Same as [`Self::prove_identity`] but also returns visited identities.
        """
    def export_proof(self, identity: IdentityCirc, additional_size: int, count_limit: int) -> Proof | None:
        r"""
        Exports a proof DAG when `identity` is derivable under the given limits.
        """
    def get_assumed(self) -> list[IdentityCirc]:
        r"""
        Returns current assumptions as a cloned list (Python helper).
        """
    @staticmethod
    def from_postcard(filepath: str) -> IdentityProver:
        r"""
        Loads a prover from postcard serialization.
        """
    def dump_postcard(self, filepath: str) -> None:
        r"""
        Stores a prover as postcard serialization.
        """

@typing.final
class Proof:
    r"""
    Exported proof DAG.

    Each entry stores:
    - an identity circuit,
    - either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived.
    """

    def __init__(self, data: typing.Sequence[tuple[IdentityCirc, tuple[int, int] | None]]) -> None: ...
    @property
    def raw(self) -> list[tuple[IdentityCirc, tuple[int, int] | None]]:
        r"""
        Returns raw proof entries.
        """
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: Proof) -> bool: ...
    def __le__(self, other: Proof) -> bool: ...
    def __gt__(self, other: Proof) -> bool: ...
    def __ge__(self, other: Proof) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
