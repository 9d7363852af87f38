"""The main job: the equivalence classes of a gate set, found, stored and
exported, and the identity prover built from them.

Generates the classes of circuits over the gate set (and the gates' adjoints)
on the given number of qubits up to the size bound, writes them as an ECC file
(eccs.ecc) and as Quartz ECC JSON (eccs.json) into the output folder, and
checks them. Then builds the identity prover from the classes: every identity
that a class witnesses (two of its circuits, one undone by the other) is
proved from the identities already known, or else kept as an axiom. Writes
the prover file (prover.bin), reads it back, and prints the proof of the
longest witnessed identity with gates that is not an axiom. Prints a summary.

Bad options and an output folder that cannot be written are refused at once.
Then the job estimates the run's peak memory, as its first phase, and refuses
a size that would not fit (--force runs it all the same, without the
estimate). The prover is built only when the classes' circuits have at most 8
gates. The files replace those of the same names in the output folder all at
once when the run is done: an interrupted or failed run leaves the older ones
as they were.
"""

import argparse
import contextlib
import json
import os
import pathlib
import re
import resource
import signal
import sys
import tempfile
import textwrap
import time
import typing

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
# longest it can take. The job builds it when the classes' longest circuit
# has at most this many gates, whatever --max-size: a search that runs out
# of new classes stops short of the bound.
PROVER_MAX_SIZE = 8
# The exit status when standard output is closed early, that of a command
# ended by SIGPIPE.
PIPE_CLOSED = 128 + signal.SIGPIPE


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
    """An argparse type: built-in gates by display name, separated by commas,
    each named once."""
    gates = []
    for name in text.split(","):
        gate = morvane.Gate.from_name(name.strip())
        if gate is None:
            raise argparse.ArgumentTypeError(f"unknown gate {name.strip()!r} (see --help for the built-in gates)")
        if gate in gates:
            raise argparse.ArgumentTypeError(f"gate {name.strip()!r} given twice")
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
        help="comma-separated built-in gate names, each named once and acting on at most --qubits qubits "
        "(default: %(default)s)",
    )
    parser.add_argument(
        "--qubits", type=int_within(MIN_QUBITS, MAX_QUBITS), default=3, metavar="N",
        help=f"number of qubits, {MIN_QUBITS} to {MAX_QUBITS} (default: %(default)s)",
    )
    parser.add_argument(
        "--max-size", type=int_within(1, MAX_SIZE_LIMIT), default=7, metavar="N",
        help="largest number of gates in a searched circuit, at least 1; the prover is built when the "
        f"classes' circuits have at most {PROVER_MAX_SIZE} (default: %(default)s)",
    )
    parser.add_argument(
        "--out", type=pathlib.Path, default=pathlib.Path("out"), metavar="FOLDER",
        help="output folder, made if missing; the job writes eccs.ecc, eccs.json and prover.bin in it, "
        "replacing files of those names, and removes an older prover.bin when it builds no prover "
        f"(circuits of more than {PROVER_MAX_SIZE} gates) (default: %(default)s)",
    )
    parser.add_argument(
        "--quiet", action="store_true",
        help="leave out the search's progress lines; the phase lines and the summary stay",
    )
    parser.add_argument(
        "--force", action="store_true",
        help="skip the memory estimate: run even when the run may need more than the memory available",
    )
    args = parser.parse_args(argv)
    for gate in args.gates:
        if gate.nqargs > args.qubits:
            parser.error(f"argument --gates: {gate} acts on {gate.nqargs} qubits, more than --qubits {args.qubits}")
    return args


# The peak memory of a run, fitted on the runs measured with
# bench/main_job_memory.py so as to be above each one's peak; it holds for
# those, and bench/main_job_memory.md has the record and the reasoning. A
# fixed part (the interpreter, the module, its threads), a part per class
# (the search, the files, the check), a part per class of two or more
# circuits and gate of the longest (those circuits and the witnessed
# identities as Python objects), and, when the run builds one, the prover's.
BASE_BYTES = 100 * 2**20
CLASS_BYTES = 150
WITNESS_BYTES_PER_GATE = 150
# The prover keeps every identity its searches visit, the more the more
# instructions they place and the longer the identities: its part is taken
# per witnessed identity, gate of the size bound and instruction placed,
# and at least the second figure times the square root of that product,
# since gate sets with few witnessed identities take far more for each.
PROVER_BYTES_PER_WITNESS_GATE_AND_INSTRUCTION = 500
PROVER_BYTES_PER_ROOT_OF_WORK = 1_000_000
# Some gate sets' searches explode, which the classes do not show, so a
# probe builds provers of small sizes within PROBE_CPU_SECONDS of processor
# time (of all threads: a busy machine slows it, but does not change what it
# finds). Those with a controlled phase or whose classes grow less than
# SATURATING_GROWTH times over the last size searched can explode past
# PROBE_MAX_SIZE: their own prover has to be built. The others' sizes are
# built in turn, each while the last predicts a PROBE_MARGIN-th of the time
# left at most. The time is about twice the 46 s that the own prover of
# s,sdg,cx,cz up to 6 gates takes; a few runs measured that do not explode
# take longer still (h,cy up to 8 gates), and are taken for exploding.
PROBE_MAX_SIZE = 4
SATURATING_GROWTH = 2.5
PROBE_CPU_SECONDS = 90.0
PROBE_MARGIN = 3.0
# The searches explode when a build runs out of that time or of memory, or
# when its prover file holds more than EXPLODING_FILE_BYTES_PER_WITNESS per
# witnessed identity over EXPLODING_MIN_WITNESSES of them at least: the
# first identities that the rules cannot settle leave some 5 MB, so the
# figure says nothing over fewer. The prover's part is then taken as high
# as the worst measured. A prover that the probe built for the run itself
# takes at most PROVER_BYTES_PER_FILE_BYTE times its file (5.4 measured).
EXPLODING_FILE_BYTES_PER_WITNESS = 50_000
EXPLODING_MIN_WITNESSES = 1000
EXPLODING_PROVER_BYTES = 24 * 2**30
EXPLODING_PROVER_BYTES_PER_WITNESS_GATE_AND_INSTRUCTION = 4000
PROVER_BYTES_PER_FILE_BYTE = 6
# The witnessed identities of the later sizes per class of two or more
# circuits, when the probed sizes have no such class.
DEFAULT_WITNESSES_PER_CLASS = 2.0
# The counts of the small sizes come from searches that stop before the next
# size would pass PILOT_CLASSES; those of the larger sizes are extrapolated:
# the growth per gate falls each size by half of the last fall, each size's
# count is raised by GROWTH_MARGIN (in all 1 to 1.55 times the true counts
# measured), and the share of the classes with two or more circuits rises
# as over the last size, by a factor within MULTI_TREND.
PILOT_CLASSES = 300_000
GROWTH_MARGIN = 1.04
MULTI_TREND = (1.0, 1.3)
# Past this many classes the counts need no more precision.
CLASS_COUNT_CAP = 1e18


class Counts(typing.NamedTuple):
    """What the small searches say of a run's classes: exact when they reach
    the size bound or run out of new classes, else extrapolated."""

    # The classes of circuits of up to the size bound, and those of two or
    # more circuits.
    classes: float
    multi: float
    # The size bound, or the size where the classes stop growing.
    longest: int
    # The classes of each small size searched within the prover's size, for
    # the prover's probe.
    small: list
    # The growth of the classes over the last size searched.
    growth: float
    # Whether the run's classes hold no circuit longer than the prover takes.
    builds_prover: bool


def witnessed_identities(eccs):
    """The identities that the classes witness, and the number of gates of
    the longest circuit of the classes of two or more circuits, read from
    the pairs of circuits the identities are made of: the circuits that a
    class hands out carry swap gates for their relabellings."""
    identities, longest = set(), 0
    for identity, first, other in eccs.to_identity_circuits():
        identities.add(identity)
        longest = max(longest, len(first), len(other))
    return identities, longest


def longest_circuit(eccs, extended, size, multi_longest):
    """The number of gates of the longest circuit in the classes that a
    search up to `size` gates found after extending `extended` circuits, the
    classes of two or more circuits having `multi_longest` at most. The
    search extends one circuit per class of fewer than `size` gates: when it
    extended fewer than all, a class opened at `size`. Otherwise the classes
    of one circuit are read too."""
    if extended < len(eccs):
        return size
    single = max((len(c[0]) for c in map(morvane.ECC.circuits, eccs.to_list()) if len(c) == 1), default=0)
    return max(multi_longest, single)


def estimated_counts(gates, qubits, max_size):
    """The run's Counts."""
    evaluator = morvane.Evaluator(qubits)
    size, growth, share = 0, None, None
    small = []
    with stdout_fd_silenced(True):
        while True:
            size += 1
            previous_growth, previous_share = growth, share
            raw, (shorter, _, _) = morvane.RawECCs.generate(evaluator, gates, size)
            eccs = raw.simplify()
            del raw
            # The first counter is the number of circuits extended: one per
            # class of fewer than `size` gates.
            classes, multi = len(eccs), len(eccs.filter_single())
            if size <= PROVER_MAX_SIZE:
                small.append(eccs)
            growth, share = classes / shorter, multi / classes
            if size == max_size or growth == 1:
                # These are the run's classes: a search that finds no new
                # class at a size finds the same ones up to any bound. Up to
                # PROVER_MAX_SIZE they hold no longer circuit; those that
                # stop growing later have a class opened past it, save those
                # that stop at the next size, which are read.
                builds_prover = max_size <= PROVER_MAX_SIZE or size <= PROVER_MAX_SIZE or (
                    growth == 1 and size == PROVER_MAX_SIZE + 1
                    and longest_circuit(eccs, shorter, size, witnessed_identities(eccs)[1]) <= PROVER_MAX_SIZE)
                return Counts(classes, multi, size, small, growth, builds_prover)
            del eccs
            if classes * growth > PILOT_CLASSES:
                break
    searched_growth = growth
    fall = min(1.0, growth / (previous_growth or growth)) ** 0.5
    low, high = MULTI_TREND
    trend = min(high, max(low, share / previous_share)) if previous_share else high
    for _ in range(max_size - size):
        growth = max(1.0, growth * fall)
        if growth == 1 or classes > CLASS_COUNT_CAP:
            break
        classes *= growth * GROWTH_MARGIN
        share = min(1.0, share * trend)
        size += 1
    # Classes that stop growing after `size` gates hold circuits of one gate
    # more at most.
    builds_prover = max_size <= PROVER_MAX_SIZE or (growth == 1 and size < PROVER_MAX_SIZE)
    return Counts(classes, classes * share, size, small, searched_growth, builds_prover)


class ProbeTimeout(Exception):
    """The prover's probe ran out of time."""


class Probe:
    """What the prover's probe found: whether the searches explode, the
    witnessed identities per class of two or more circuits of the largest
    small size that has such classes, and the size of the prover file of
    the size bound when the probe built it (else None)."""

    def __init__(self, exploding, witnesses_per_class, file_bytes):
        self.exploding = exploding
        self.witnesses_per_class = witnesses_per_class
        self.file_bytes = file_bytes


def prover_probe(small, bound, deep):
    """Builds provers of the small sizes (`small` holds their classes from 1
    gate on, `bound` is the run's own size) within PROBE_CPU_SECONDS, and
    says what it found: for a gate set that may explode late (`deep`), the
    run's own prover alone, which has to be measured; for any other, the
    prover of each size in turn up to PROBE_MAX_SIZE, each only when the
    last one's time per witnessed identity predicts at most a PROBE_MARGIN-th
    of the time left."""
    def expire(signum, frame):
        raise ProbeTimeout

    small = small[:bound if deep else PROBE_MAX_SIZE]
    counts = []
    for eccs in small:
        multi = eccs.filter_single()
        counts.append((len({w for w, _, _ in multi.to_identity_circuits()}), len(multi)))
    ratio = next((w / m for w, m in reversed(counts) if m), DEFAULT_WITNESSES_PER_CLASS)
    if deep and len(small) < bound:
        # The small searches stopped short of the run's own classes.
        return Probe(True, ratio, None)
    start = time.process_time()
    per_witness = 0.0
    previous = signal.signal(signal.SIGPROF, expire)
    try:
        with stdout_fd_silenced(True), fd_silenced(2), tempfile.TemporaryDirectory(prefix="main-job-probe-") as folder:
            path = os.path.join(folder, "prover.bin")
            for size in [bound] if deep else range(1, len(small) + 1):
                eccs, (witnesses, _) = small[size - 1], counts[size - 1]
                left = PROBE_CPU_SECONDS - (time.process_time() - start)
                if per_witness * witnesses * PROBE_MARGIN > left:
                    break
                began = time.process_time()
                try:
                    signal.setitimer(signal.ITIMER_PROF, max(left, 0.001))
                    prover = morvane.IdentityProver.build_from_eccs(eccs)
                    signal.setitimer(signal.ITIMER_PROF, 0)
                except (ProbeTimeout, MemoryError):
                    return Probe(True, ratio, None)
                took = time.process_time() - began
                prover.dump_postcard(path)
                del prover
                file_bytes = os.path.getsize(path)
                if size == bound:
                    return Probe(False, ratio, file_bytes)
                if witnesses >= EXPLODING_MIN_WITNESSES and file_bytes / witnesses > EXPLODING_FILE_BYTES_PER_WITNESS:
                    return Probe(True, ratio, None)
                if witnesses:
                    per_witness = took / witnesses
    except (OSError, ValueError):
        # The prover file could not be written: the probe stops there.
        pass
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
    # Unmeasured, a gate set that may explode late counts as exploding.
    return Probe(deep, ratio, None)


@contextlib.contextmanager
def fd_silenced(fd):
    """Sends what native code writes to file descriptor `fd` (progress lines,
    written there directly) nowhere."""
    saved = os.dup(fd)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, fd)
    try:
        yield
    finally:
        os.dup2(saved, fd)
        os.close(saved)
        os.close(null)


def has_controlled_phase(gates):
    """Whether one of the gates is a two-qubit diagonal gate with a phase
    other than 1 and -1: cs and csdg, not cz."""
    for gate in gates:
        if gate.nqargs != 2:
            continue
        matrix = gate.matrix
        diagonal = [complex(matrix[k][k]) for k in range(4)]
        if all(matrix[j][k] == 0 for j in range(4) for k in range(4) if j != k) and any(
                abs(d.imag) > 1e-9 or abs(abs(d.real) - 1) > 1e-9 for d in diagonal):
            return True
    return False


def instructions_placed(gates, qubits):
    """The number of instructions the search places: each gate, and its
    adjoint when that is another gate, on every qubit (one-qubit gates) or
    every ordered pair of qubits (two-qubit gates)."""
    placed = {(str(g), g.nqargs) for g in gates} | {(str(g.adjoint()), g.nqargs) for g in gates}
    return sum(qubits if nqargs == 1 else qubits * (qubits - 1) for _, nqargs in placed)


class Estimate(typing.NamedTuple):
    """A run's peak memory in bytes, estimated on the high side."""

    bytes: float
    # Whether the figure holds the bound taken, in place of a measurement,
    # for a prover whose searches may explode: such a run may need far less.
    worst_case: bool


def estimate_peak(gates, qubits, max_size):
    """The Estimate of a run."""
    classes, multi, longest, small, growth, builds_prover = estimated_counts(gates, qubits, max_size)
    peak = BASE_BYTES + CLASS_BYTES * classes + WITNESS_BYTES_PER_GATE * longest * multi
    if not builds_prover:
        return Estimate(peak, False)
    deep = has_controlled_phase(gates) or growth < SATURATING_GROWTH
    # A search that found no new classes at a size ends there: the prover of
    # that size is the prover of the size bound.
    bound = len(small) if growth == 1 else max_size
    probe = prover_probe(small, bound, deep)
    # The prover takes circuits of up to PROVER_MAX_SIZE gates, whatever the
    # size bound.
    work = (probe.witnesses_per_class * multi * min(max_size, PROVER_MAX_SIZE)
            * instructions_placed(gates, qubits))
    if probe.exploding:
        peak += EXPLODING_PROVER_BYTES + EXPLODING_PROVER_BYTES_PER_WITNESS_GATE_AND_INSTRUCTION * work
    else:
        peak += max(PROVER_BYTES_PER_WITNESS_GATE_AND_INSTRUCTION * work,
                    PROVER_BYTES_PER_ROOT_OF_WORK * work**0.5,
                    PROVER_BYTES_PER_FILE_BYTE * (probe.file_bytes or 0))
    return Estimate(peak, probe.exploding)


def memory_available():
    """The memory this process can still take, and where the figure comes
    from: the system's available memory, or a lower limit of the process's
    control groups or of its address space."""
    with open("/proc/meminfo") as f:
        fields = dict(line.split(":", 1) for line in f)
    rooms = [(int(fields["MemAvailable"].split()[0]) * 1024, "MemAvailable in /proc/meminfo")]
    rooms += [(room, f"the memory limit of control group {group}") for room, group in control_group_rooms()]
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    if limit != resource.RLIM_INFINITY:
        with open("/proc/self/status") as f:
            used = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        rooms.append((limit - used, "the address-space limit (ulimit -v)"))
    return min(rooms, key=lambda room: room[0])


def control_group_rooms(root=pathlib.Path("/")):
    """The room left under the memory limit of each control group above the
    process, in cgroup v2 and in v1's memory hierarchy, with the group's
    name; the page cache that the kernel may reclaim (inactive_file) counts
    as room. `root` is the file system's root, which a test replaces."""
    try:
        lines = (root / "proc/self/cgroup").read_text().splitlines()
    except OSError:
        return []
    rooms = []
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if controllers == "":
            mount, limit_name, usage_name = root / "sys/fs/cgroup", "memory.max", "memory.current"
        elif "memory" in controllers.split(","):
            mount = root / "sys/fs/cgroup/memory"
            limit_name, usage_name = "memory.limit_in_bytes", "memory.usage_in_bytes"
        else:
            continue
        # Inside a container the process's group can be the mount itself,
        # whatever the path says: the folders missing are passed over.
        group = mount / path.lstrip("/")
        while True:
            try:
                limit = (group / limit_name).read_text().strip()
                if limit != "max":
                    usage = int((group / usage_name).read_text())
                    stat = dict(s.split()[:2] for s in (group / "memory.stat").read_text().splitlines())
                    room = int(limit) - usage + int(stat.get("inactive_file", 0))
                    name = group.relative_to(mount).as_posix()
                    rooms.append((room, "/" if name == "." else f"/{name}"))
            except (OSError, ValueError):
                pass
            if group == mount:
                break
            group = group.parent
    return rooms


def gibibytes(count):
    return f"{count / 2**30:.1f} GiB"


def memory_refusal(args):
    """Why the run would not fit in memory, or None when it would."""
    global current_phase
    # The probe's provers have PROBE_CPU_SECONDS of processor time; the
    # phase names the estimate should its searches run out of memory.
    with phase("memory estimate", "(small searches and trial provers; up to about a minute and a half)"):
        need, worst_case = estimate_peak(args.gates, args.qubits, args.max_size)
    current_phase = None
    room, source = memory_available()
    if need <= room:
        return None
    run = f"--max-size {args.max_size} on {counted(args.qubits, 'qubit', 'qubits')} with these gates"
    available = f"the {gibibytes(max(room, 0))} available ({source})"
    huge = need >= 2**50
    figure = "a million GiB" if huge else f"about {gibibytes(need)}"
    if worst_case:
        return (f"{run}: their prover's searches may explode, so the job cannot bound the run's peak memory below "
                f"{figure}, more than {available}; the run may need far less, and --force runs it all the same")
    return (f"{run} would need {'more than ' if huge else ''}{figure} of memory at its peak (estimated), more than "
            f"{available}; --force runs it all the same")


def prepare_output(out):
    """Makes the output folder and makes sure that the outputs can be written
    there, before any work is done. Returns the folders it made, the deepest
    first."""
    made = []
    folder = out
    while not os.path.lexists(folder):
        made.append(folder)
        folder = folder.parent
    try:
        if out.exists() and not out.is_dir():
            raise OutputError(out, "not a folder")
        out.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise OutputError(out, f"cannot create the folder: {e.strerror}") from None
    try:
        for name in OUTPUT_FILES:
            if (out / name).is_dir():
                raise OutputError(out / name, "is a folder")
        probe = out / f".write-test.{os.getpid()}.tmp"
        try:
            probe.touch()
            probe.unlink()
        except OSError as e:
            raise OutputError(out, f"cannot write in the folder: {e.strerror}") from None
    except BaseException:
        unmake(made)
        raise
    return made


def unmake(folders):
    """Removes the folders made for the output again, the deepest first, when
    the run does not go ahead; a folder that holds anything stays."""
    for folder in folders:
        with contextlib.suppress(OSError):
            folder.rmdir()


# The names a run gives its files in the output folder before they take
# their places, with the run's process id: the staged outputs, the write
# probe, and the journal that lists the renamings once every staged file is
# complete. Nothing else in the folder is ever touched. Linux gives no
# process id above 2**22.
STAGED_NAME = re.compile(r"\.(eccs\.ecc|eccs\.json|prover\.bin|write-test)\.([1-9][0-9]{0,6})\.tmp")
JOURNAL_NAME = re.compile(r"\.publish\.([1-9][0-9]{0,6})\.journal")
MAX_PID = 2**22


def staged_name(name, pid):
    return f".{name}.{pid}.tmp"


def journal_name(pid):
    return f".publish.{pid}.journal"


def run_alive(pid):
    """Whether the run of process `pid` may still be going. A process id
    taken over by another process keeps that run's files: never those of a
    live run are removed. This process's own id before it staged anything
    can only be an ended run's."""
    if pid == os.getpid():
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def read_journal(path):
    """The renamings and removals of a complete journal, or None for a
    journal cut short or not of this job."""
    try:
        journal = json.loads(path.read_bytes())
        publish, remove = journal["publish"], journal["remove"]
    except (OSError, ValueError, TypeError, KeyError):
        return None
    if not (isinstance(publish, list) and isinstance(remove, list)
            and all(isinstance(n, str) and n in OUTPUT_FILES for n in publish + remove)):
        return None
    return publish, remove


def publish(folder, pid, names, removed):
    """Gives the staged files of run `pid` their names and removes the files
    `removed`, as its journal lists them, then the journal; returns the names
    of the files that were there to remove. Done again on the same journal it
    does only what is left."""
    gone = []
    for name in names:
        with contextlib.suppress(FileNotFoundError):
            os.replace(folder / staged_name(name, pid), folder / name)
    for name in removed:
        with contextlib.suppress(FileNotFoundError):
            (folder / name).unlink()
            gone.append(name)
    sync_to_disk(folder)
    (folder / journal_name(pid)).unlink()
    return gone


def recover(folder):
    """Finishes the publishing of a run that was killed while it renamed its
    files, and removes the staged files of runs that ended before theirs were
    complete, leaving alone the files of runs that may still be going.
    Returns a line for each run dealt with."""
    runs = {}
    for entry in os.scandir(folder):
        match = STAGED_NAME.fullmatch(entry.name) or JOURNAL_NAME.fullmatch(entry.name)
        if match and entry.is_file(follow_symlinks=False) and int(match.group(match.lastindex)) <= MAX_PID:
            runs.setdefault(int(match.group(match.lastindex)), []).append(pathlib.Path(entry.path))
    notes = []
    for pid, paths in sorted(runs.items()):
        if run_alive(pid):
            continue
        journal = folder / journal_name(pid)
        listed = read_journal(journal) if journal in paths else None
        try:
            if listed is not None:
                publish(folder, pid, *listed)
            for path in paths:
                path.unlink(missing_ok=True)
        except OSError as e:
            raise OutputError(e.filename or folder, f"cannot finish or clear the files of ended run {pid}: "
                              f"{e.strerror}") from None
        if listed is not None:
            notes.append(f"{folder}: finished renaming the files of run {pid} into place, which it was doing when "
                         "it was killed")
        else:
            notes.append(f"{folder}: removed {counted(len(paths), 'unfinished file', 'unfinished files')} of run "
                         f"{pid}, which ended before its files were complete")
    return notes


def sync_to_disk(path):
    """Brings a file's data, or a folder's names, to the disk."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


@contextlib.contextmanager
def interrupt_held():
    """Holds Ctrl-C (SIGINT) back until the block is done, and then delivers
    it. Python runs a signal's handler in the main thread, whichever thread
    the signal reaches, so a handler that only takes note holds it off for
    the whole process."""
    held = []
    previous = signal.getsignal(signal.SIGINT)
    if previous is signal.SIG_IGN or previous is None:
        yield
        return
    signal.signal(signal.SIGINT, lambda signum, frame: held.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
        if held:
            signal.raise_signal(signal.SIGINT)


class StagedFiles:
    """Output files written under temporary names in their own folder and
    renamed together once all are complete, so that a failure or Ctrl-C
    leaves neither a partial file nor a mix of old and new ones.

    A journal, written once every staged file is on the disk, lists the
    renamings; should the process be killed (SIGKILL) while it renames, the
    next run into the folder finds the journal and finishes them."""

    def __init__(self, folder):
        self.folder = folder
        self.staged = {}
        self.dropped = []
        self.removed = []

    def path(self, name):
        """The temporary path to write the file `name` to."""
        temp = self.folder / staged_name(name, os.getpid())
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
        journal = self.folder / journal_name(os.getpid())
        path = journal
        try:
            # The data reach the disk before the journal does, and the
            # journal before any name changes.
            for path in self.staged.values():
                sync_to_disk(path)
            with interrupt_held():
                path = journal
                with open(journal, "w", encoding="utf-8") as f:
                    json.dump({"publish": list(self.staged), "remove": self.dropped}, f)
                    f.flush()
                    os.fsync(f.fileno())
                sync_to_disk(self.folder)
                path = None
                self.removed = publish(self.folder, os.getpid(), list(self.staged), self.dropped)
        except OSError as e:
            if path is None:
                # The journal is complete: the next run finishes the renaming.
                raise OutputError(e.filename or self.folder, f"{e.strerror} while renaming the files "
                                  "into place; the next run into the folder finishes it") from None
            self._discard(journal)
            raise OutputError(path, e.strerror) from None
        except BaseException:
            if path is not None:
                self._discard(journal)
            raise
        return False

    def _discard(self, *others):
        # What cannot be removed here, the next run into the folder removes.
        for temp in (*self.staged.values(), *others):
            with contextlib.suppress(OSError):
                temp.unlink()


# The phase running, for a report of running out of memory.
current_phase = None


@contextlib.contextmanager
def phase(name, detail=""):
    """Prints a line as the phase starts and one with its time as it ends."""
    global current_phase
    print(" ".join(filter(None, (name, detail, "..."))), flush=True)
    current_phase = name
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
    with fd_silenced(1):
        yield


def quartz_entries(path):
    """The number of entries of a Quartz ECC JSON file, its keys
    "<class>_<frame>", and the number of gates of its longest circuit, which
    each circuit [[<qubits>, <gates>], [...]] states. Only keys are followed
    by a colon, and an escaped quotation mark inside a gate name cannot
    complete the pattern; the names of the built-in gates and their adjoints
    hold no bracket. So matching them is exact, and far quicker than parsing
    the document. The file, which can be larger than the classes it holds,
    is read a piece at a time; the end of each piece is kept for the next,
    since a key or circuit can straddle the two, and both are far shorter
    than what is kept. A circuit matched twice counts once in a maximum."""
    key = re.compile(rb'"[0-9a-f]+_[0-9]+":')
    circuit = re.compile(rb"\[\[[0-9]+,([0-9]+)\],\[")
    count, longest, kept = 0, 0, b""
    with open(path, "rb") as f:
        while piece := f.read(1 << 20):
            text = kept + piece
            end = 0
            for match in key.finditer(text):
                count += 1
                end = match.end()
            longest = max([longest, *(int(match.group(1)) for match in circuit.finditer(text))])
            kept = text[max(end, len(text) - 64):]
    return count, longest


def write_output(write, path, staged):
    """Writes the output file `path` with `write` under its temporary name."""
    try:
        write(str(staged.path(path.name)))
    except (OSError, ValueError) as e:
        raise OutputError(path, e) from None


def counted(count, one, many):
    return f"{count} {one if count == 1 else many}"


# The limits of the proof's search: those of the prover's build, a smaller
# count being ample for one identity.
PROOF_LIMITS = (3, 1_000_000)


class ProofError(Exception):
    """A proof the prover should export and does not: a fault of the module,
    whose build took the identity for proved from its rules."""


def show_proof(prover, witnesses, axioms, quiet):
    """Exports the proof of the longest witnessed identity that is not an
    axiom, and prints its size and first lines. An identity without gates, a
    relabelling of the qubits alone, holds without any rule: its proof is
    the identity itself, as though it were an axiom, so none of those is
    shown. The export of any other must give a proof from the rules: one that
    fails ends the run, as a failure of the phase."""
    if not witnesses:
        print("proof: no witnessed identities, none to prove")
        return
    derived = sorted(witnesses - axioms)
    if not derived:
        print("proof: the witnessed identity is an axiom and needed no rule" if len(witnesses) == 1
              else "proof: every witnessed identity is an axiom, none needed the rules")
        return
    identity = next((i for i in reversed(derived) if len(i) > 0), None)
    if identity is None:
        print("proof: none to show; "
              + ("the witnessed identity that is not an axiom holds" if len(derived) == 1
                 else "the witnessed identities that are not axioms hold")
              + " no gates, only a relabelling of the qubits, which needs no rule")
        return
    with phase("proof", f"of {identity}"):
        with stdout_fd_silenced(quiet):
            proof = prover.export_proof(identity, *PROOF_LIMITS)
        if proof is None:
            raise ProofError(f"no proof of {identity} found within {PROOF_LIMITS[1]} identities")
        if proof.raw[0][1] is None:
            raise ProofError(f"a proof without rules exported for {identity}, which is not an axiom,")
    lines = str(proof).splitlines()
    print(f"  {counted(len(lines), 'entry', 'entries')}, each an axiom or derived from two others (its rewritten")
    print("  identity and the rule identity that rewrote it); the first ones:")
    for line in lines[:5]:
        print(f"    {line}")


def written(*paths):
    """The files written, with their sizes, for the summary."""
    done = [f"{p} ({os.path.getsize(p)} bytes)" for p in paths if p is not None]
    return ", ".join(done[:-1]) + " and " + done[-1] if len(done) > 1 else done[0]


def prover_summary(witnesses, axioms, longest):
    """What the prover made of the witnessed identities; `axioms` is None when
    it was not built, the classes' longest circuit having `longest` gates."""
    head = (f"{counted(len(witnesses), 'identity', 'identities')} witnessed by the classes (two circuits of a "
            "class, one undone by\n    the other, in canonical form)")
    if axioms is None:
        return (f"{head}: no prover built, it takes classes of up to {PROVER_MAX_SIZE} gates\n"
                f"    and these have up to {longest}")
    # An identity without gates, a relabelling of the qubits alone, holds
    # without any rule (as the proof line says too).
    gateless = {i for i in witnesses - axioms if len(i) == 0}
    shorter = axioms - witnesses
    return (f"{head}: {len(witnesses - axioms - gateless)} proved from the prover's rules, searching\n"
            "    up to 3 gates beyond each identity, "
            + (f"{len(gateless)} with no gates, a relabelling of the\n    qubits that needs no rule, "
               if gateless else "")
            + f"{len(witnesses & axioms)} kept as "
            + ("an axiom" if len(witnesses & axioms) == 1 else "axioms")
            + (f" (and {counted(len(shorter), 'shorter identity', 'shorter identities')} met on the way)"
               if shorter else ""))


def stdout_closed_as_pipe():
    """Standard output closed from the start (`>&-`) is taken for a pipe whose
    reader has gone: Python then has no sys.stdout, and the next file the
    process opens would take descriptor 1, where the search and the proof's
    export write their progress lines straight from native code. A pipe
    without a reader holds the descriptor instead, so that the job ends at
    its first line, as under `| head` once the reader has gone. Nothing is
    ever read from it: each line goes through at once, and fails on the
    pipe, never on a character its encoding lacks."""
    if sys.stdout is not None:
        return
    read, write = os.pipe()
    os.close(read)
    if write != 1:
        os.dup2(write, 1)
        os.close(write)
    sys.stdout = open(1, "w", buffering=1, encoding="utf-8", errors="backslashreplace", closefd=False)


def failed(prog, what, out):
    """Reports a failure of the run before its files took their places, with
    the phase that was running; returns the exit status."""
    where = f" in the {current_phase} phase" if current_phase else ""
    print(f"{prog}: error: {what}{where}; the files in {out} are as they were", file=sys.stderr)
    return 1


def main(argv=None):
    prog = os.environ.get("MAIN_JOB_PROG") or sys.argv[0]
    stdout_closed_as_pipe()
    try:
        args = parse_args(argv, prog)
        try:
            # What needs no work is refused first: the options, then the
            # output folder. A run that goes no further leaves no folder
            # behind that it made.
            made = prepare_output(args.out)
            try:
                for note in recover(args.out):
                    print(note, flush=True)
                if not args.force:
                    refusal = memory_refusal(args)
                    if refusal is not None:
                        unmake(made)
                        print(f"{prog}: error: {refusal}", file=sys.stderr)
                        return 2
            except BaseException:
                unmake(made)
                raise
            status = run(args)
            sys.stdout.flush()
            return status
        except OutputError as e:
            print(f"{prog}: error: {e}", file=sys.stderr)
            return 1
        except KeyboardInterrupt:
            print(f"{prog}: interrupted", file=sys.stderr)
            return 130
        except MemoryError:
            return failed(prog, "out of memory", args.out)
        except ProofError as e:
            return failed(prog, str(e), args.out)
        except BaseException as e:
            # A fatal assertion of the module (PanicException, which derives
            # from BaseException and cannot be imported), such as a proof
            # that fails to export; it has printed its own line.
            if type(e).__name__ != "PanicException":
                raise
            return failed(prog, f'fatal assertion "{e}"', args.out)
    except BrokenPipeError:
        # The reader went away (`| head`): end quietly, as command-line tools
        # do. Nothing more is written, and the interpreter's last flush must
        # find somewhere to go.
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        return PIPE_CLOSED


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

    qubits = counted(args.qubits, "qubit", "qubits")
    up_to = counted(args.max_size, "gate", "gates")
    with phase("search", f"({gate_text}; {qubits}; circuits of up to {up_to})"):
        evaluator = morvane.Evaluator(args.qubits)
        with stdout_fd_silenced(args.quiet):
            raw, (expansions, evaluated, placements) = morvane.RawECCs.generate(evaluator, gates, args.max_size)
    with phase("simplification"):
        eccs = raw.simplify()
        del raw
    axioms = None
    # Everything the summary counts is counted before the files take their
    # places: whatever fails before then leaves the older files.
    with StagedFiles(args.out) as staged:
        with phase("ECC file", str(ecc_path)):
            write_output(eccs.dump_postcard, ecc_path, staged)
        with phase("Quartz JSON", str(json_path)):
            write_output(eccs.dump_quartz, json_path, staged)
        entries, exported_longest = quartz_entries(staged.staged[json_path.name])
        with phase("check", "(every class on random states)"):
            failing = eccs.check()
        witnesses, multi_longest = witnessed_identities(eccs)
        longest = longest_circuit(eccs, expansions, args.max_size, multi_longest)
        if longest <= PROVER_MAX_SIZE:
            witnessed = (counted(len(witnesses), "witnessed identity", "witnessed identities") if witnesses
                         else "no witnessed identities")
            with phase("prover", f"({witnessed}; its progress on standard error)"):
                prover = morvane.IdentityProver.build_from_eccs(eccs)
            axioms = set(prover.get_assumed())
            with phase("prover file", f"{prover_path}, written and read back"):
                write_output(prover.dump_postcard, prover_path, staged)
                again = morvane.IdentityProver.from_postcard(str(staged.staged[prover_path.name]))
                if again.get_assumed() != prover.get_assumed():
                    raise OutputError(prover_path, "reads back as another prover")
            show_proof(prover, witnesses, axioms, args.quiet)
        else:
            staged.drop(prover_path.name)
        classes = len(eccs)
        multi_eccs = eccs.filter_single()
        multi = len(multi_eccs)
        circuits = classes - multi + sum(len(e.circuits()) for e in multi_eccs.to_list())
        del multi_eccs

    # The export writes swap gates where a circuit's qubits end relabelled,
    # which takes a gate on two qubits: a circuit of one-qubit gates is a
    # product of one-qubit unitaries, and no relabelling of the qubits at
    # its end alone turns one such product into another.
    swaps = any(gate.nqargs > 1 for gate in gates)
    relabelling = "swap gates that write out a circuit's qubit relabelling"
    # The exported circuits are those of the classes of two or more circuits.
    if exported_longest > multi_longest:
        relabelling += (f",\n    which make the longest of them {counted(exported_longest, 'gate', 'gates')} long, "
                        f"against {multi_longest} without them")
    extras = []
    if adjoints:
        extras.append(f"gates not given in --gates: computed adjoints (here {', '.join(str(a) for a in adjoints)})")
        # Swap gates, when --gates names none, are not given either.
        if swaps and morvane.Gate.from_name("swap") not in gates:
            extras[0] += f",\n    and {relabelling}"
            swaps = False
    if swaps:
        extras.append(relabelling)
    exported = "".join(f"\n  the exported circuits can hold {extra}" for extra in extras)
    stating = "the one that states" if multi == 1 else "the ones that state"
    placed = counted(placements, "placement", "placements")
    wrote = f"wrote {written(ecc_path, json_path, prover_path if axioms is not None else None)}"
    if prover_path.name in staged.removed:
        wrote += f",\n    and removed {prover_path}, left by an earlier run: this one built no prover"
    print(f"""
summary
  {counted(classes, "class", "classes")}: the distinct unitaries, up to global phase and a relabelling of
    the qubits, of the circuits of up to {up_to}
  {counted(multi, "class", "classes")} with 2 or more circuits: {stating} circuit identities;
    the other {classes - multi} {"holds" if classes - multi == 1 else "hold"} a single circuit
  {counted(circuits, "circuit", "circuits")} in the classes, while the search evaluated {evaluated}: a class
    takes a further circuit only when it shares no first or last gate with the ones
    it holds ({counted(expansions, "circuit", "circuits")} extended, {placed} under qubit relabellings)
  {counted(entries, "Quartz JSON entry", "Quartz JSON entries")}: one per class with 2 or more circuits and per qubit
    relabelling among its circuits, each holding the whole class in that frame
  {counted(len(failing), "class", "classes")} failing the randomized check
  {prover_summary(witnesses, axioms, longest)}{exported}
  {wrote}""")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
