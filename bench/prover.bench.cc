// Building provers from fixed class sets: wall time, identities expanded and
// cuts made per second, proved and assumed identities, peak memory.
//
//   build/bench_prover                        # every core
//   RAYON_NUM_THREADS=1 build/bench_prover    # one thread
//
// bench/prover_bench.py runs both and prints the speed-up. Each build is
// timed once: the classes are found first (not timed), with a fixed
// evaluator, so every run builds from the same classes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "circ/gate.h"
#include "identity/eccprove.h"
#include "search/evaluator.h"
#include "search/raw_eccs.h"
#include "utils/rng.h"

namespace {

using namespace morvane;

ECCs classes(std::size_t n, const std::vector<std::string>& names, std::size_t size) {
  std::vector<Gate16> gates;
  for (const auto& name : names) gates.push_back(*Gate16::from_name(name));
  ChaCha12Rng rng(ChaCha12Rng::Seed{7});
  const Evaluator e = Evaluator::from_random(n, rng);
  const int null = ::open("/dev/null", O_WRONLY);
  SearchResult r = RawECCs::generate(e, gates, size, SearchOptions{null, 0});
  ::close(null);
  return r.map.simplify();
}

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_BuildProver(benchmark::State& state, std::size_t n, std::vector<std::string> gates, std::size_t size) {
  const ECCs eccs = classes(n, gates, size);
  // The build writes its two messages on standard error.
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  const std::uint64_t expansions = prover_stats().expansions, splits = prover_stats().splits;
  std::size_t proved = 0, assumed = 0;
  for (auto _ : state) {
    const IdentityProver p = IdentityProver::build_from_eccs(eccs);
    proved = p.proved.size();
    assumed = p.assume.size();
  }
  ::dup2(saved, 2);
  ::close(null);
  ::close(saved);
  const ProverStats& after = prover_stats();
  using benchmark::Counter;
  state.counters["classes"] = static_cast<double>(eccs.size());
  state.counters["expanded/s"] = Counter(static_cast<double>(after.expansions - expansions), Counter::kIsRate);
  state.counters["splits/s"] = Counter(static_cast<double>(after.splits - splits), Counter::kIsRate);
  state.counters["proved"] = static_cast<double>(proved);
  state.counters["assumed"] = static_cast<double>(assumed);
  state.counters["peak_MiB"] = peak_rss_mib();
}

void sets(benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime(); }

// Classes of up to 8 gates at most: a witness identity of 16 gates may grow
// by 3 in its search, and cuts are made in identities of up to 19 gates.
BENCHMARK_CAPTURE(BM_BuildProver, h_cx_2q_8, 2, {"h", "cx"}, 8)->Apply(sets);
BENCHMARK_CAPTURE(BM_BuildProver, h_cx_3q_8, 3, {"h", "cx"}, 8)->Apply(sets);
BENCHMARK_CAPTURE(BM_BuildProver, h_t_cx_2q_7, 2, {"h", "t", "cx"}, 7)->Apply(sets);
BENCHMARK_CAPTURE(BM_BuildProver, h_t_cx_3q_7, 3, {"h", "t", "cx"}, 7)->Apply(sets);

}  // namespace
