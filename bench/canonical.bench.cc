// The canonical forms of identities, pruned search against every
// relabelling tried in turn: time per call and candidates compared per call.
//
//   build/bench_canonical --benchmark_filter=Rotate
//
// Arguments: qubits, gates. Each benchmark cycles through 16 random
// identities of exactly that many gates on at most that many qubits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "identity/canonical.h"
#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "identity/testing.h"

namespace {

using morvane::Circ;
using morvane::Permut32;

// Seeds the generator from the shape, truncated to a byte, so every run sees the same 16
// identities per shape; for example, 5 qubits and 12 gates give seed 5*31+12 = 167.
std::vector<Circ> identities(std::size_t n, std::size_t len) {
  morvane::testing::RandomCircuits gen(static_cast<std::uint8_t>(n * 31 + len));
  std::vector<Circ> out;
  while (out.size() < 16) out.push_back(gen.random_identity(n, len, false));
  return out;
}

// The candidates that trying every relabelling in turn compares.
std::uint64_t exhaustive_candidates(const Circ& c, bool rotations) {
  const Circ prepared = morvane::testing::oracle::prepare(c);
  // An identity that prepares to the empty circuit counts no candidates.
  if (prepared.is_empty()) return 0;
  std::uint64_t count = 0;
  // Without rotations each relabelling is one candidate; with rotations each gate of the
  // relabelled circuit that acts on qubit 0 adds one, since `contains` converts to 0 or 1.
  for (Permut32 p : Permut32::all(prepared.perm.len())) {
    if (!rotations) {
      ++count;
      continue;
    }
    for (const auto& i : prepared.permut(p).instrs) count += i.qargs.contains(0);
  }
  return count;
}

template <class Form>
void run(benchmark::State& state, bool rotations, bool pruned, Form form) {
  const auto cases = identities(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::uint64_t candidates = 0;
  std::size_t next = 0;
  // The library's counters are cumulative over the process, so the counts for this benchmark are
  // the difference from these snapshots.
  const std::uint64_t before = morvane::canonical_stats().candidates;
  const std::uint64_t nodes_before = morvane::canonical_stats().nodes;
  for (auto _ : state) {
    // Cycles through the 16 cases, so iteration 17 reuses case 0.
    const Circ& c = cases[next++ % cases.size()];
    if (!pruned) candidates += exhaustive_candidates(c, rotations);
    benchmark::DoNotOptimize(form(c));
  }
  // Only the pruned search updates `canonical_stats`, so node counts exist only for it.
  if (pruned) {
    candidates = morvane::canonical_stats().candidates - before;
    state.counters["nodes"] = benchmark::Counter(
        static_cast<double>(morvane::canonical_stats().nodes - nodes_before) / static_cast<double>(state.iterations()));
  }
  // Averaged per call, comparable across iteration counts.
  state.counters["candidates"] = benchmark::Counter(static_cast<double>(candidates) / static_cast<double>(state.iterations()));
}

void BM_RotateRepresentative(benchmark::State& state) {
  // Copies the case, since `c` is const and is reused by later iterations.
  run(state, true, true, [](const Circ& c) { return Circ(c).rotate_representative(); });
}
void BM_RotateRepresentativeExhaustive(benchmark::State& state) {
  run(state, true, false, [](const Circ& c) { return morvane::IdentityCirc::unchecked(morvane::testing::oracle::rotated(c)); });
}
void BM_RepresentativeWithPerm(benchmark::State& state) {
  run(state, false, true, [](const Circ& c) { return Circ(c).representative_with_perm(); });
}
void BM_RepresentativeWithPermExhaustive(benchmark::State& state) {
  run(state, false, false, [](const Circ& c) { return morvane::testing::oracle::representative_with_perm(c); });
}

// Three qubit counts times five lengths gives 15 shapes per benchmark.
void shapes(benchmark::internal::Benchmark* b) {
  for (int n : {3, 5, 8}) {
    for (int len : {4, 8, 12, 16, 19}) b->Args({n, len});
  }
}

BENCHMARK(BM_RotateRepresentative)->Apply(shapes);
BENCHMARK(BM_RotateRepresentativeExhaustive)->Apply(shapes);
BENCHMARK(BM_RepresentativeWithPerm)->Apply(shapes);
BENCHMARK(BM_RepresentativeWithPermExhaustive)->Apply(shapes);

}  // namespace
