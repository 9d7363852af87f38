# Type stub of the native classes re-exported by this package.

import typing

class ECC:
    """One equivalence class of circuits."""

    def circuits(self) -> list[list[Instr]]:
        """Returns all circuits in this class with swap instructions materialized."""
    def __str__(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]

class ECCs:
    """Collection of equivalence classes for a fixed number of qubits."""

    @property
    def nqubits(self) -> int: ...
    def dump_quartz(self, filepath: str) -> None:
        """Exports ECCs to Quartz JSON format."""
    @staticmethod
    def from_postcard(filepath: str) -> ECCs:
        """Loads ECCs from a postcard file."""
    def dump_postcard(self, filepath: str) -> None:
        """Saves ECCs as postcard."""
    def check(self) -> list[ECC]:
        """Returns classes that fail randomized equivalence checks."""
    def to_list(self) -> list[ECC]:
        """Returns all classes as a Python list."""
    def filter_single(self) -> ECCs:
        """Removes classes with only one circuit."""
    def __len__(self) -> int: ...
    def __str__(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
