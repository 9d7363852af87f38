#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "search/raw_eccs.h"
#include "utils/fmt_join.h"
#include "utils/testing.h"
#include "circ/testing.h"
#include "search/testing.h"

namespace morvane {
namespace {

using namespace testing;

Gate16 gate(const char* name) { return *Gate16::from_name(name); }

using Counters = SearchCounters;

// The progress lines a search writes, read back from a temporary file.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string text() const {
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

// The search loop in its plain sequential form, one candidate at a time, with the
// evaluator's own evaluation: the reference for what is filed, in which
// order, and what is printed.
struct Reference {
  std::string progress;
  Counters counters{0, 0, 0};
  ECCs eccs;
};

Reference reference_search(const Evaluator& evaluator, const Circuit& instrs, std::size_t max_size,
                           bool naive) {
  Reference r;
  RawECCs map(evaluator);
  map.set_drop(true);
  const Permut32 id = Permut32::identity(evaluator.nqubits());
  std::deque<AliasList<Instr32>> queue{AliasList<Instr32>()};
  while (!queue.empty()) {
    const AliasList<Instr32> circ = queue.front();
    queue.pop_front();
    Circuit instr_vec = circ.to_vec();
    std::reverse(instr_vec.begin(), instr_vec.end());
    if (r.counters[0] % 400 == 0) {
      r.progress +=
          fmt::format("#{} Exploring {} ({} queued, {} ECCs, {} circs, {} circs perm)\n", r.counters[0],
                      fjoin(instr_vec, " "), queue.size(), map.size(), r.counters[1], r.counters[2]);
    }
    for (const Instr32& x : instrs) {
      instr_vec.push_back(x);
      std::vector<PermPair> pairs;
      std::uint64_t key;
      if (naive) {
        StateVec s = evaluator.backtrack_state().clone();
        for (const Instr32& i : instr_vec) s.apply(i);
        s.normalize_arg();
        key = s.hash_value();
        pairs.push_back({id, id});
      } else {
        const Evaluation e = evaluator.evaluate_multiple(instr_vec);
        key = e.true_back_state.hash_value();
        pairs.assign(e.perms.begin(), e.perms.end());
      }
      for (const PermPair& p : pairs) {
        if (auto node = map.add_entry(key, p.front, p.back, circ, instr_vec)) {
          if (instr_vec.size() < max_size) queue.push_back(*node);
        }
        ++r.counters[2];
      }
      instr_vec.pop_back();
      ++r.counters[1];
    }
    ++r.counters[0];
  }
  r.eccs = map.simplify();
  return r;
}

struct Outcome {
  std::string progress;
  Counters counters;
  ECCs eccs;
  std::size_t classes;
};

Outcome run(const Evaluator& e, const Circuit& instrs, std::size_t max_size, bool naive,
            std::size_t batch = 0) {
  Captured out;
  SearchResult r = naive ? RawECCs::search_naive(e, instrs, max_size, {out.fd(), batch})
                         : RawECCs::search(e, instrs, max_size, {out.fd(), batch});
  EXPECT_TRUE(r.map.drop());
  return Outcome{out.text(), r.counters, r.map.simplify(), r.map.size()};
}

TEST(Search, EmptyInstructionListExpandsTheEmptyCircuitOnly) {
  const Evaluator e = seeded_evaluator(3, 5);
  for (bool naive : {false, true}) {
    const Outcome o = run(e, {}, 3, naive);
    EXPECT_EQ(o.counters, (Counters{1, 0, 0}));
    EXPECT_EQ(o.classes, 1u);
    EXPECT_EQ(o.progress, "#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n");
  }
  // An evaluator of no qubits has nothing to place gates on.
  const Evaluator none = seeded_evaluator(0, 5);
  const SearchResult r = RawECCs::generate(none, {gates::H(), gates::CX()}, 4, {-1, 0});
  EXPECT_EQ(r.counters, (Counters{1, 0, 0}));
  EXPECT_EQ(r.map.size(), 1u);
}

TEST(Search, HadamardOnOneQubitClosesAfterTwo) {
  const Evaluator e = seeded_evaluator(1, 5);
  Captured out;
  const SearchResult r = RawECCs::generate(e, {gates::H()}, 2, {out.fd(), 0});
  EXPECT_EQ(r.counters, (Counters{2, 2, 2}));
  EXPECT_EQ(r.map.size(), 2u);
  // h h joined the empty circuit's class, and h(0) entered both its sets.
  const CircuitECC* root = r.map.find(e.initial_key());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->circuits.size(), 2u);
  EXPECT_EQ(root->surface_gates().front, Circuit{h(0)});
  EXPECT_EQ(root->surface_gates().back, Circuit{h(0)});
  const ECCs s = r.map.simplify();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at(0),
            ECC({ECCMember{{}, Permut32::identity(1)}, ECCMember{{h(0), h(0)}, Permut32::identity(1)}}));
}

TEST(Search, GenerationPlacesGatesAndAdjoints) {
  EXPECT_EQ(generate_instructions({gates::H(), gates::CX()}, 3),
            (Circuit{h(0), h(1), cx(0, 1), cx(1, 0), h(2), cx(0, 2), cx(1, 2), cx(2, 0), cx(2, 1)}));
  // t brings in tdg, in handle order; a gate given twice stays twice.
  EXPECT_EQ(generate_instructions({gates::T()}, 1), (Circuit{one(gates::T(), 0), one(gates::TDG(), 0)}));
  EXPECT_EQ(generate_instructions({gates::H(), gates::H()}, 1), (Circuit{h(0), h(0)}));
  EXPECT_EQ(generate_instructions({gates::CX(), gates::H()}, 0), Circuit{});
}

TEST(Search, GenerationRefusesGatesOfThreeQubits) {
  GateMatrix m(8, 8);
  for (std::size_t i = 0; i < 8; ++i) m(i, i) = Complex{i == 7 ? -1.0 : 1.0, 0.0};
  const Gate16 ccz = Gate16::new_gate("search_test_ccz", {}, m);
  const Evaluator e = seeded_evaluator(3, 5);
  try {
    (void)RawECCs::generate(e, {gates::H(), ccz}, 2, {-1, 0});
    ADD_FAILURE() << "a gate of three qubits was accepted";
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "Only 1 and 2 qubit instructions are supported");
  }
}

TEST(Search, GateListedTwiceIsEvaluatedTwiceAndFiledOnce) {
  const Evaluator e = seeded_evaluator(2, 5);
  const SearchResult once = RawECCs::generate(e, {gates::H(), gates::CX()}, 3, {-1, 0});
  const SearchResult twice = RawECCs::generate(e, {gates::H(), gates::CX(), gates::H()}, 3, {-1, 0});
  EXPECT_EQ(twice.map.simplify(), once.map.simplify());
  EXPECT_EQ(twice.counters[0], once.counters[0]);
  EXPECT_EQ(twice.counters[1], once.counters[0] * 6);
}

TEST(Search, OptimizedSearchMergesRelabelledCircuits) {
  const Evaluator e = seeded_evaluator(2, 5);
  const Outcome naive = run(e, {h(0), h(1)}, 1, true);
  const Outcome optimized = run(e, {h(0), h(1)}, 1, false);
  EXPECT_EQ(naive.classes, 3u);
  EXPECT_EQ(naive.counters, (Counters{1, 2, 2}));
  EXPECT_EQ(optimized.classes, 2u);
  // h(1) reads as h(0) after relabelling: its front surface gate is taken.
  for (ClassView c : optimized.eccs) EXPECT_EQ(c.size(), 1u);
}

TEST(Search, TiedPairsArePlacementsOfTheirOwn) {
  const Evaluator e = seeded_evaluator(3, 5);
  const Outcome o = run(e, {h(0)}, 1, false);
  // Two tied pairs for h(0), one filed: the second reads the same.
  EXPECT_EQ(o.counters, (Counters{1, 1, 2}));
  ASSERT_EQ(o.eccs.size(), 2u);
  ASSERT_EQ(o.eccs[1].size(), 1u);
  EXPECT_EQ(o.eccs.at(1)[0].first, Circuit{h(0)});
}

TEST(Search, SizeZeroStillFilesOneInstructionCircuits) {
  const Evaluator e = seeded_evaluator(2, 5);
  const Outcome o = run(e, {h(0), cx(0, 1)}, 0, false);
  EXPECT_EQ(o.counters[0], 1u);
  EXPECT_EQ(o.counters[1], 2u);
  EXPECT_EQ(o.classes, 3u);
}

TEST(Search, ProgressEveryFourHundredExpansions) {
  const Evaluator e = seeded_evaluator(3, 5);
  const Circuit instrs = generate_instructions({gates::H(), gates::CX()}, 3);
  const Outcome o = run(e, instrs, 7, false);
  ASSERT_GT(o.counters[0], 1200u);
  std::vector<std::string> heads;
  std::size_t at = 0;
  while (at < o.progress.size()) {
    const std::size_t end = o.progress.find('\n', at);
    const std::string line = o.progress.substr(at, end - at);
    heads.push_back(line.substr(0, line.find(' ')));
    at = end + 1;
  }
  ASSERT_EQ(heads.size(), (o.counters[0] + 399) / 400);
  for (std::size_t k = 0; k < heads.size(); ++k) EXPECT_EQ(heads[k], fmt::format("#{}", 400 * k));
}

// The parallel search files exactly what the sequential loop files, in the
// same order, and prints the same lines, whatever the round size.
TEST(Search, ParallelRoundsMatchTheSequentialLoop) {
  struct Case {
    std::vector<const char*> gates;
    std::size_t n;
    std::size_t max_size;
  };
  const Case cases[] = {
      {{"h", "cx"}, 3, 7}, {{"h", "t", "cx"}, 3, 4}, {{"h", "x", "cz", "t"}, 2, 5},
      {{"h", "cx"}, 4, 4}, {{"t", "s", "y"}, 1, 8},
  };
  for (const Case& c : cases) {
    for (bool naive : {false, true}) {
      SCOPED_TRACE(fmt::format("{} on {} qubits to {}{}", fmt::join(c.gates, ","), c.n, c.max_size,
                               naive ? ", naive" : ""));
      const Evaluator e = seeded_evaluator(c.n, 5);
      std::vector<Gate16> gs;
      for (const char* g : c.gates) gs.push_back(gate(g));
      const Circuit instrs = generate_instructions(gs, c.n);
      const Reference ref = reference_search(e, instrs, c.max_size, naive);
      for (std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{0}}) {
        SCOPED_TRACE(batch);
        const Outcome o = run(e, instrs, c.max_size, naive, batch);
        EXPECT_EQ(o.counters, ref.counters);
        EXPECT_EQ(o.progress, ref.progress);
        EXPECT_TRUE(o.eccs == ref.eccs);
      }
    }
  }
}

TEST(Search, ExtensionsEvaluatedOnRoundsAreExactlyTheSequentialKeys) {
  // Every member of every class of the parallel search is filed under the
  // key that the evaluator gives its circuit.
  const Evaluator e = seeded_evaluator(3, 5);
  const SearchResult r = RawECCs::generate(e, {gates::H(), gates::T(), gates::CX()}, 4, {-1, 0});
  for (const auto& [key, cls] : r.map.classes()) {
    for (const CircTriple& t : cls.circuits) {
      Circuit c = t.circ.to_vec();
      std::reverse(c.begin(), c.end());
      const Evaluation ev = e.evaluate_multiple(c);
      ASSERT_EQ(ev.true_back_state.hash_value(), key);
      EXPECT_NE(std::find(ev.perms.begin(), ev.perms.end(), PermPair{t.front_perm, t.back_perm}),
                ev.perms.end());
    }
  }
}

// A two-qubit gate that, after h(0), leaves a backward state whose qubits
// cannot be told apart: the search fails at the expansion of h(0), not
// before, and prints what the sequential search prints up to there.
TEST(Search, FailureInARoundEndsTheSearchWhereTheSequentialOneEnds) {
  bool refused = false;
  // The forward run picks the start of the backward run, and the gate
  // changes the forward run: try evaluators until one start meets.
  for (std::uint8_t seed = 11; seed < 40 && !refused; ++seed) {
    const Evaluator e = seeded_evaluator(2, seed);
    for (const Permut32 start : Permut32::all(2)) {
      StateVec phi = e.backtrack_state().clone();
      phi.apply_permutation(start);
      // Target after the reflection: h(0) applied to the uniform state, so
      // that the backward run's last step, h(0), makes it uniform.
      StateVec target = StateVec::new_state(std::vector<double>(4, 0.5), std::vector<double>(4, 0.0));
      target.apply(h(0));
      const Gate16 g = reflection_gate(fmt::format("search_test_reflect{}_{}", seed, start.raw), phi, target);
      const Circuit instrs = {h(0), two(g, 1, 0)};
      try {
        (void)reference_search(e, instrs, 2, false);
        continue;  // this start was not the forward run's choice
      } catch (const Panic& p) {
        ASSERT_EQ(std::string(p.what()), "Non-deterministic front permutation detected during evaluation");
      }
      refused = true;
      for (std::size_t batch : {std::size_t{1}, std::size_t{0}}) {
        Captured out;
        try {
          (void)RawECCs::search(e, instrs, 2, {out.fd(), batch});
          ADD_FAILURE() << "the search did not fail";
        } catch (const Panic& p) {
          EXPECT_EQ(std::string(p.what()), "Non-deterministic front permutation detected during evaluation");
        }
        // Only the first expansion's line: the failure is in the second.
        const std::string text = out.text();
        EXPECT_EQ(text.rfind("#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n", 0), 0u);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
      }
      break;
    }
  }
  EXPECT_TRUE(refused);
}

// With rounds of one queued circuit, every expansion after the first is a
// round of its own and checks for an interrupt first; the default rounds
// key a bounded number of candidates, so that a large search keeps
// checking.
TEST(Search, ChecksForAnInterruptBeforeEveryRound) {
  const Evaluator e = seeded_evaluator(3, 5);
  // The search alone: simplifying its map checks for interrupts too.
  const auto search = [&](const Circuit& instrs, std::size_t max_size, bool naive, std::size_t batch) {
    Captured out;
    return naive ? RawECCs::search_naive(e, instrs, max_size, {out.fd(), batch})
                 : RawECCs::search(e, instrs, max_size, {out.fd(), batch});
  };
  for (bool naive : {false, true}) {
    SCOPED_TRACE(naive);
    const Circuit instrs = generate_instructions({gates::H(), gates::CX()}, 3);
    InterruptAfter counting(0);
    const SearchResult r = search(instrs, 4, naive, 1);
    EXPECT_EQ(counting.checks(), r.counters[0] - 1);
  }
  {
    // h(0) opens a class; its expansion, h h, opens none.
    InterruptAfter counting(0);
    (void)search({h(0)}, 3, false, 0);
    EXPECT_EQ(counting.checks(), 1u);
  }
  {
    InterruptAfter counting(0);
    const SearchResult big = search(generate_instructions({gates::H(), gates::T(), gates::CX()}, 3), 5, false, 0);
    ASSERT_GT(big.counters[1], 20000u);
    EXPECT_GE(counting.checks(), 2u);
  }
}

// An interrupted search ends with `Interrupted` where the interrupt came:
// the expansions before it printed their lines, none after it ran, and the
// map it built is released (the sanitizer build reports any node lost or
// freed twice). Running it again gives the whole result.
TEST(Search, InterruptEndsTheSearchBeforeTheNextRound) {
  const Evaluator e = seeded_evaluator(3, 5);
  const Circuit instrs = generate_instructions({gates::H(), gates::CX()}, 3);
  for (bool naive : {false, true}) {
    SCOPED_TRACE(naive);
    const std::size_t max_size = naive ? 5 : 6;
    const auto search = [&](const SearchOptions& options) {
      return naive ? RawECCs::search_naive(e, instrs, max_size, options)
                   : RawECCs::search(e, instrs, max_size, options);
    };
    const Reference ref = reference_search(e, instrs, max_size, naive);
    ASSERT_GT(ref.counters[0], 402u);
    const std::string first_two = ref.progress.substr(0, ref.progress.find('\n', ref.progress.find('\n') + 1) + 1);
    for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{401}, ref.counters[0] - 1}) {
      SCOPED_TRACE(k);
      Captured out;
      {
        InterruptAfter after(k);
        expect_interrupted([&] { (void)search({out.fd(), 1}); });
      }
      // The k-th check comes before expansion k (counting from 0).
      const std::string text = out.text();
      EXPECT_EQ(ref.progress.rfind(text, 0), 0u);
      EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), (k + 399) / 400);
      if (k == 401) {
        EXPECT_EQ(text, first_two);
      }
    }
    // Interrupted in a default round too.
    {
      InterruptAfter after(1);
      expect_interrupted([&] { (void)search({-1, 0}); });
    }
    const Outcome o = run(e, instrs, max_size, naive);
    EXPECT_EQ(o.counters, ref.counters);
    EXPECT_TRUE(o.eccs == ref.eccs);
  }
}

TEST(Search, InstructionBeyondTheQubitsFailsInTheFirstExpansion) {
  const Evaluator e = seeded_evaluator(2, 5);
  Captured out;
  try {
    (void)RawECCs::search(e, {h(0), h(1), cx(0, 1), h(5)}, 3, {out.fd(), 0});
    ADD_FAILURE() << "h(5) was applied to two qubits";
  } catch (const Panic&) {
  }
  EXPECT_EQ(out.text(), "#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n");
}

}  // namespace
}  // namespace morvane
