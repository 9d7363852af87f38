"""Equivalence classes of small quantum circuits, and proofs of circuit identities.

This package re-exports the classes of the native extension module
``morvane.morvane``.
"""

from . import morvane as _native
from .morvane import *  # noqa: F401,F403

__all__ = list(_native.__all__)
