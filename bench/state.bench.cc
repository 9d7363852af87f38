// Gate application and relabelling on the state sizes the search uses (3 to
// 5 qubits). Items are amplitudes written per second. Every benchmark also
// counts the allocations made inside its timed loop: the kernels, the dense
// road and relabelling with a warm scratch pool must make none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "circ/gates.h"
#include "state/gates.h"
#include "state/state_vec.h"

namespace {
std::atomic<std::uint64_t> allocations{0};

void* counted(std::size_t size, std::size_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t align) {
  return counted(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace morvane {
namespace {

ChaCha12Rng rng() {
  ChaCha12Rng::Seed seed{};
  seed[0] = 42;
  return ChaCha12Rng(seed);
}

// Runs `step` in the timed loop after one warm-up call, reports `written`
// amplitudes per call, and fails the benchmark when the loop allocates and
// `may_allocate` is false.
template <class Step>
void run(benchmark::State& state, std::size_t written, bool may_allocate, Step step) {
  step();
  const std::uint64_t before = allocations.load();
  for (auto _ : state) step();
  const std::uint64_t made = allocations.load() - before;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * written));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
  if (made != 0 && !may_allocate) state.SkipWithError("allocation inside the timed loop");
}

void apply_gate(benchmark::State& state, Gate16 gate, std::vector<std::uint8_t> qubits,
                std::size_t written_per_amplitude_pair) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  auto r = rng();
  StateVec s = StateVec::from_random(r, n);
  // For one-qubit gates: 2 = both amplitudes of a pair written, 1 = one.
  const std::size_t written = s.len() / 2 * written_per_amplitude_pair;
  run(state, written, false, [&] {
    s.apply(qubits, gate);
    benchmark::DoNotOptimize(s.re().data());
  });
}

void BM_h(benchmark::State& state) { apply_gate(state, gates::H(), {1}, 2); }
void BM_t(benchmark::State& state) { apply_gate(state, gates::T(), {1}, 1); }
void BM_x(benchmark::State& state) { apply_gate(state, gates::X(), {1}, 2); }
// cx exchanges two of the four amplitudes of each base.
void BM_cx(benchmark::State& state) { apply_gate(state, gates::CX(), {2, 0}, 1); }
// No kernel: the 2x2 and 4x4 matrix products under the gate table's lock.
void BM_dense2_y(benchmark::State& state) {
  apply_gate(state, *Gate16::from_name("y"), {1}, 2);
}
void BM_dense4_cz(benchmark::State& state) {
  apply_gate(state, *Gate16::from_name("cz"), {2, 0}, 2);
}

void BM_apply_permutation(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  auto r = rng();
  StateVec s = StateVec::from_random(r, n);
  const Permut32 p = Permut32::all(n).back();
  run(state, s.len(), false, [&] {
    s.apply_permutation(p);
    benchmark::DoNotOptimize(s.re().data());
  });
}

// The rest of the evaluator's step for one candidate: copy the backtrack
// state (two arrays by design), canonicalise the phase, order and key it.
void BM_clone(benchmark::State& state) {
  auto r = rng();
  const StateVec s = StateVec::from_random(r, static_cast<std::uint32_t>(state.range(0)));
  run(state, s.len(), true, [&] { benchmark::DoNotOptimize(s.clone()); });
}

void BM_normalize_arg(benchmark::State& state) {
  auto r = rng();
  StateVec s = StateVec::from_random(r, static_cast<std::uint32_t>(state.range(0)));
  run(state, s.len(), false, [&] {
    s.normalize_arg();
    benchmark::DoNotOptimize(s.re().data());
  });
}

void BM_get_orderinfo(benchmark::State& state) {
  auto r = rng();
  const StateVec s = StateVec::from_random(r, static_cast<std::uint32_t>(state.range(0)));
  run(state, s.nqubits(), false, [&] { benchmark::DoNotOptimize(s.get_orderinfo()); });
}

void BM_hash_value(benchmark::State& state) {
  auto r = rng();
  const StateVec s = StateVec::from_random(r, static_cast<std::uint32_t>(state.range(0)));
  run(state, s.len(), false, [&] { benchmark::DoNotOptimize(s.hash_value()); });
}

BENCHMARK(BM_h)->DenseRange(3, 5);
BENCHMARK(BM_t)->DenseRange(3, 5);
BENCHMARK(BM_x)->DenseRange(3, 5);
BENCHMARK(BM_cx)->DenseRange(3, 5);
BENCHMARK(BM_dense2_y)->DenseRange(3, 5);
BENCHMARK(BM_dense4_cz)->DenseRange(3, 5);
BENCHMARK(BM_apply_permutation)->DenseRange(3, 5);
BENCHMARK(BM_clone)->DenseRange(3, 5);
BENCHMARK(BM_normalize_arg)->DenseRange(3, 5);
BENCHMARK(BM_get_orderinfo)->DenseRange(3, 5);
BENCHMARK(BM_hash_value)->DenseRange(3, 5);

}  // namespace
}  // namespace morvane
