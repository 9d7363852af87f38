// Throughput of the value hash on the inputs that dominate the search: the
// key of a 5-qubit state (two sequences of 32 grid values), and a plain 4 KiB
// byte string for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "utils/hash.h"

namespace {

constexpr std::size_t kAmplitudes = 32;  // 2^5
constexpr std::int64_t kStateKeyBytes = 8 + 16 * kAmplitudes;

void BM_StateKey5Qubits(benchmark::State& state) {
  std::vector<std::uint64_t> re(kAmplitudes), im(kAmplitudes);
  for (std::size_t i = 0; i < kAmplitudes; ++i) {
    re[i] = 0x9e3779b97f4a7c15ULL * (i + 1);
    im[i] = 0xc2b2ae3d27d4eb4fULL * (i + 7);
  }
  for (auto _ : state) {
    morvane::ValueHasher h;
    h.write_word(kAmplitudes);
    for (auto v : re) h.write_u64(v);
    h.write_word(kAmplitudes);
    for (auto v : im) h.write_u64(v);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(state.iterations() * kStateKeyBytes);
}
BENCHMARK(BM_StateKey5Qubits);

void BM_Raw4KiB(benchmark::State& state) {
  std::vector<unsigned char> bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  for (auto _ : state) {
    morvane::ValueHasher h;
    h.write_bytes(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Raw4KiB);

}  // namespace
