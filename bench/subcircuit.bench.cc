// The enumeration of subcircuit cuts that every expansion of an identity in
// the prover's searches makes: random identities of 8, 12, 16 and 19 gates
// on 5 qubits, cut on the worker pool. Two ways: every selection of the
// subset table's row tested in turn (BM_SubcircuitSplits), and the connected
// selections grown along the wires, as the prover's rule application does
// (BM_GrownSplits). Reported per second of wall time: the selections of the
// row (subsets) and the (subcircuit, remainder) pairs produced (pairs).
//
// The pool's size is read once, from RAYON_NUM_THREADS, when it starts: run
// the binary once with RAYON_NUM_THREADS=1 and once without to compare one
// thread with all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "identity/subcircuit.h"
#include "identity/testing.h"
#include "utils/pool.h"

namespace {

using morvane::IdentityCirc;
using morvane::IdentitySubcircuit;

// Registered first, so that it sees the table unbuilt: the one-time cost of
// the first use in a process.
void BM_SubsetTableFirstUse(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(morvane::COMBINATIONS.row(19).size());
    state.counters["first_use_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_SubsetTableFirstUse)->Iterations(1);

IdentityCirc identity_of(std::size_t len) {
  morvane::ChaCha12Rng::Seed seed{};
  seed[0] = static_cast<std::uint8_t>(len);
  morvane::ChaCha12Rng rng(seed);
  const std::size_t swaps = len % 2;
  return morvane::testing::random_identity(rng, (len - 3 * swaps) / 2, 5, swaps);
}

void report(benchmark::State& state, std::size_t subsets, std::size_t pairs) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["subsets"] = benchmark::Counter(runs * static_cast<double>(subsets), benchmark::Counter::kIsRate);
  state.counters["pairs"] = benchmark::Counter(runs * static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.counters["pairs_per_call"] = static_cast<double>(pairs);
}

void BM_SubcircuitSplits(benchmark::State& state) {
  const IdentityCirc id = identity_of(static_cast<std::size_t>(state.range(0)));
  const std::size_t subsets = morvane::COMBINATIONS.row(id.len()).size();
  (void)morvane::pool();
  std::size_t pairs = 0;
  for (auto _ : state) {
    const auto splits = IdentitySubcircuit::par_subcircuit_splits(id);
    pairs = splits.size();
    benchmark::DoNotOptimize(splits.data());
  }
  report(state, subsets, pairs);
  state.counters["threads"] = static_cast<double>(morvane::pool().max_concurrency());
}
BENCHMARK(BM_SubcircuitSplits)->Arg(8)->Arg(12)->Arg(16)->Arg(19)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GrownSplits(benchmark::State& state) {
  using Pair = std::pair<morvane::Circ, morvane::Circ>;
  const IdentityCirc id = identity_of(static_cast<std::size_t>(state.range(0)));
  const std::size_t subsets = morvane::COMBINATIONS.row(id.len()).size();
  (void)morvane::pool();
  std::size_t pairs = 0;
  for (auto _ : state) {
    const auto splits = IdentitySubcircuit::par_flat_map_splits<Pair>(
        id, [](morvane::Circ&& a, morvane::Circ&& b, std::vector<Pair>& out) { out.emplace_back(a, b); });
    pairs = splits.size();
    benchmark::DoNotOptimize(splits.data());
  }
  report(state, subsets, pairs);
}
BENCHMARK(BM_GrownSplits)->Arg(8)->Arg(12)->Arg(16)->Arg(19)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
