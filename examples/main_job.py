"""The main job: the equivalence classes of a gate set, found, stored and
exported, and the identity prover built from them.

Generates the classes of circuits over the gate set (and the gates' adjoints)
on the given number of qubits up to the size bound, writes them as an ECC file
(eccs.ecc) and as Quartz ECC JSON (eccs.json) into the output folder, replacing
files of those names, and checks them. Then builds the identity prover from
the classes: every identity that a class witnesses (two of its circuits, one
undone by the other) is proved from the identities already known, or else
kept as an axiom. Writes the prover file (prover.bin), reads it back, and
prints the proof of one witnessed identity that needed the rules. Prints a
summary.
"""

import argparse
import contextlib
import os
import pathlib
import re
import sys
import textwrap
import time

import morvane

# The built-in gates by display name, in gate-table order. The module offers
# no listing of its gate table; the tests check these names against it.
BUILTIN_GATES = (
    "i", "h", "x", "z", "y", "s", "sdg", "t", "tdg", "cx", "cz", "cy", "cs", "csdg", "swap",
    "t1/2", "tdg1/2", "rz(pi/3)", "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)",
)
MIN_QUBITS, MAX_QUBITS = 1, 5
# The search takes the size bound as an unsigned 32-bit number.
MAX_SIZE_LIMIT = 2**32 - 1
OUTPUT_FILES = ("eccs.ecc", "eccs.json", "prover.bin")
# The prover cuts identities of at most 19 gates: a witnessed identity of two
# circuits of 8 gates, grown by the 3 gates its search may add, is the
# longest it can take.
PROVER_MAX_SIZE = 8


class OutputError(Exception):
    """A path of the output that cannot be written, and why."""

    def __init__(self, path, reason):
        super().__init__(f"{path}: {reason}")


def int_within(low, high):
    """An argparse type: an integer from `low` to `high`."""

    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"must be from {low} to {high}, not {value}")
        return value

    return parse


def gate_list(text):
    """An argparse type: built-in gates by display name, separated by commas."""
    gates = []
    for name in text.split(","):
        gate = morvane.Gate.from_name(name.strip())
        if gate is None:
            raise argparse.ArgumentTypeError(f"unknown gate {name.strip()!r} (see --help for the built-in gates)")
        gates.append(gate)
    return gates


def parse_args(argv, prog):
    def listed(title, nqargs):
        names = ", ".join(n for n in BUILTIN_GATES if morvane.Gate.from_name(n).nqargs == nqargs)
        return textwrap.fill(f"{title}: {names}", width=79, subsequent_indent="  ")

    parser = argparse.ArgumentParser(
        prog=prog,
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="\n".join((
            listed("built-in gates on one qubit", 1),
            listed("built-in gates on two qubits", 2),
            "Quote names with parentheses for the shell: --gates 'h,rz(pi/3),cx'.",
        )),
    )
    parser.add_argument(
        "--gates", type=gate_list, default="h,t,cx", metavar="NAMES",
        help="comma-separated built-in gate names (default: %(default)s)",
    )
    parser.add_argument(
        "--qubits", type=int_within(MIN_QUBITS, MAX_QUBITS), default=3, metavar="N",
        help=f"number of qubits, {MIN_QUBITS} to {MAX_QUBITS} (default: %(default)s)",
    )
    parser.add_argument(
        "--max-size", type=int_within(1, MAX_SIZE_LIMIT), default=7, metavar="N",
        help="largest number of gates in a searched circuit, at least 1; the prover is built up to "
        f"{PROVER_MAX_SIZE} (default: %(default)s)",
    )
    parser.add_argument(
        "--out", type=pathlib.Path, default=pathlib.Path("out"), metavar="FOLDER",
        help="output folder, made if missing; eccs.ecc and eccs.json in it are replaced (default: %(default)s)",
    )
    parser.add_argument(
        "--quiet", action="store_true",
        help="leave out the search's progress lines; the phase lines and the summary stay",
    )
    return parser.parse_args(argv)


def prepare_output(out):
    """Makes the output folder and makes sure that the outputs can be written
    there, before any work is done."""
    try:
        if out.exists() and not out.is_dir():
            raise OutputError(out, "not a folder")
        out.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise OutputError(out, f"cannot create the folder: {e.strerror}") from None
    for name in OUTPUT_FILES:
        if (out / name).is_dir():
            raise OutputError(out / name, "is a folder")
    probe = out / f".write-test.{os.getpid()}.tmp"
    try:
        probe.touch()
        probe.unlink()
    except OSError as e:
        raise OutputError(out, f"cannot write in the folder: {e.strerror}") from None


class StagedFiles:
    """Output files written under temporary names in their own folder and
    renamed together once all are complete, so that a failure leaves neither
    a partial file nor a mix of old and new ones."""

    def __init__(self, folder):
        self.folder = folder
        self.staged = {}
        self.dropped = []

    def path(self, name):
        """The temporary path to write the file `name` to."""
        temp = self.folder / f".{name}.{os.getpid()}.tmp"
        self.staged[name] = temp
        return temp

    def drop(self, name):
        """Removes the file `name` along with the renaming: an output this run
        does not make must not stay behind from an earlier one."""
        self.dropped.append(name)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self._discard()
            return False
        name = None
        try:
            # The data reach the disk before the names do.
            for name, temp in self.staged.items():
                fd = os.open(temp, os.O_RDONLY)
                try:
                    os.fsync(fd)
                finally:
                    os.close(fd)
            for name, temp in self.staged.items():
                os.replace(temp, self.folder / name)
            for name in self.dropped:
                with contextlib.suppress(FileNotFoundError):
                    (self.folder / name).unlink()
        except OSError as e:
            self._discard()
            raise OutputError(self.folder / name, e.strerror) from None
        return False

    def _discard(self):
        for temp in self.staged.values():
            with contextlib.suppress(FileNotFoundError):
                temp.unlink()


@contextlib.contextmanager
def phase(name, detail=""):
    """Prints a line as the phase starts and one with its time as it ends."""
    print(" ".join(filter(None, (name, detail, "..."))), flush=True)
    start = time.perf_counter()
    yield
    print(f"{name}: {time.perf_counter() - start:.2f} s", flush=True)


@contextlib.contextmanager
def stdout_fd_silenced(silenced):
    """Sends what native code writes to file descriptor 1 nowhere while
    `silenced`; the search writes its progress lines there directly."""
    if not silenced:
        yield
        return
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


def quartz_entry_count(path):
    """The number of entries of a Quartz ECC JSON file: its keys "<class>_<frame>".
    Only keys are followed by a colon, and an escaped quotation mark inside a
    gate name cannot complete the pattern, so counting them is exact and far
    quicker than parsing the document."""
    return len(re.findall(rb'"[0-9a-f]+_[0-9]+":', path.read_bytes()))


def write_output(write, path, staged):
    """Writes the output file `path` with `write` under its temporary name."""
    try:
        write(str(staged.path(path.name)))
    except (OSError, ValueError) as e:
        raise OutputError(path, e) from None


# The limits of the proof's search: those of the prover's build, a smaller
# count being ample for one identity.
PROOF_LIMITS = (3, 1_000_000)


def show_proof(prover, derived, quiet):
    """Exports the proof of the longest witnessed identity that the rules
    proved, and prints its size and first lines."""
    if not derived:
        print("proof: every witnessed identity is an axiom, none needed the rules")
        return
    identity = derived[-1]
    with phase("proof", f"of {identity}"):
        with stdout_fd_silenced(quiet):
            proof = prover.export_proof(identity, *PROOF_LIMITS)
    lines = str(proof).splitlines()
    print(f"  {len(lines)} entries, each an axiom or derived from two others (its rewritten")
    print("  identity and the rule identity that rewrote it); the first ones:")
    for line in lines[:5]:
        print(f"    {line}")


def written(*paths):
    """The files written, with their sizes, for the summary."""
    done = [f"{p} ({os.path.getsize(p)} bytes)" for p in paths if p is not None]
    return ", ".join(done[:-1]) + " and " + done[-1] if len(done) > 1 else done[0]


def prover_summary(witnesses, axioms):
    """What the prover made of the witnessed identities; `axioms` is None when
    it was not built."""
    head = (f"{len(witnesses)} identities witnessed by the classes (two circuits of a class, one undone by\n"
            "    the other, in canonical form)")
    if axioms is None:
        return f"{head}: no prover built, it takes classes of up to {PROVER_MAX_SIZE} gates"
    shorter = axioms - witnesses
    return (f"{head}: {len(witnesses - axioms)} proved from the prover's rules, searching\n"
            f"    up to 3 gates beyond each identity, {len(witnesses & axioms)} kept as axioms"
            + (f" (and {len(shorter)} shorter identities met on the way)" if shorter else ""))


def main(argv=None):
    prog = os.environ.get("MAIN_JOB_PROG") or sys.argv[0]
    args = parse_args(argv, prog)
    try:
        prepare_output(args.out)
        return run(args)
    except OutputError as e:
        print(f"{prog}: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130


def run(args):
    gates = args.gates
    adjoints = []
    for gate in gates:
        adjoint = gate.adjoint()
        if adjoint not in gates and adjoint not in adjoints:
            adjoints.append(adjoint)
    gate_text = ", ".join(str(g) for g in gates)
    if adjoints:
        gate_text += f" and the adjoint{'s' if len(adjoints) > 1 else ''} {', '.join(str(a) for a in adjoints)}"
    ecc_path, json_path, prover_path = (args.out / name for name in OUTPUT_FILES)

    qubits = f"{args.qubits} qubit{'s' if args.qubits > 1 else ''}"
    with phase("search", f"({gate_text}; {qubits}; circuits of up to {args.max_size} gates)"):
        evaluator = morvane.Evaluator(args.qubits)
        with stdout_fd_silenced(args.quiet):
            raw, (expansions, evaluated, placements) = morvane.RawECCs.generate(evaluator, gates, args.max_size)
    with phase("simplification"):
        eccs = raw.simplify()
        del raw
    axioms = None
    with StagedFiles(args.out) as staged:
        with phase("ECC file", str(ecc_path)):
            write_output(eccs.dump_postcard, ecc_path, staged)
        with phase("Quartz JSON", str(json_path)):
            write_output(eccs.dump_quartz, json_path, staged)
        entries = quartz_entry_count(staged.staged[json_path.name])
        with phase("check", "(every class on random states)"):
            failing = eccs.check()
        witnesses = {w for w, _, _ in eccs.to_identity_circuits()}
        if args.max_size <= PROVER_MAX_SIZE:
            with phase("prover", f"({len(witnesses)} witnessed identities; its progress on standard error)"):
                prover = morvane.IdentityProver.build_from_eccs(eccs)
            axioms = set(prover.get_assumed())
            with phase("prover file", f"{prover_path}, written and read back"):
                write_output(prover.dump_postcard, prover_path, staged)
                again = morvane.IdentityProver.from_postcard(str(staged.staged[prover_path.name]))
                if again.get_assumed() != prover.get_assumed():
                    raise OutputError(prover_path, "reads back as another prover")
            show_proof(prover, sorted(witnesses - axioms), args.quiet)
        else:
            staged.drop(prover_path.name)

    classes = len(eccs)
    multi_eccs = eccs.filter_single()
    multi = len(multi_eccs)
    circuits = classes - multi + sum(len(e.circuits()) for e in multi_eccs.to_list())
    added = f" (here {', '.join(str(a) for a in adjoints)})" if adjoints else ""
    print(f"""
summary
  {classes} classes: the distinct unitaries, up to global phase and a relabelling of
    the qubits, of the circuits of up to {args.max_size} gates
  {multi} classes with 2 or more circuits: the ones that state circuit identities;
    the other {classes - multi} hold a single circuit
  {circuits} circuits in the classes, while the search evaluated {evaluated}: a class
    takes a further circuit only when it shares no first or last gate with the ones
    it holds ({expansions} circuits extended, {placements} placements under qubit relabellings)
  {entries} Quartz JSON entries: one per class with 2 or more circuits and per qubit
    relabelling among its circuits, each holding the whole class in that frame
  {len(failing)} classes failing the randomized check
  {prover_summary(witnesses, axioms)}
  the exported circuits can hold gates not given in --gates: computed adjoints{added},
    and swap gates that write out a circuit's qubit relabelling, which also make
    exported circuits longer than {args.max_size} gates
  wrote {written(ecc_path, json_path, prover_path if axioms is not None else None)}""")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
