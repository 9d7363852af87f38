#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "identity/ecc_identities.h"
#include "identity/eccprove.h"
#include "identity/subcircuit.h"
#include "identity/testing.h"
#include "search/testing.h"
#include "utils/panic.h"
#include "utils/testing.h"
#include "circ/qargs.h"

namespace morvane {
namespace {

using namespace testing;

constexpr const char* kEnd = "Failed to read postcard data: Hit the end of buffer, expected more data";

IdentityCirc hh() { return IdentityCirc::unchecked(circ({h(0), h(0)}, {0})); }

// The fields of two provers hold the same values.
void expect_same(const IdentityProver& a, const IdentityProver& b) {
  EXPECT_EQ(a.assume, b.assume);
  EXPECT_EQ(a.proved, b.proved);
  EXPECT_EQ(a.circ_map, b.circ_map);
}

using ProverFile = testing::PostcardFileTest<IdentityProver>;

TEST_F(ProverFile, ByteLayout) {
  EXPECT_EQ(encode(IdentityProver{}), (Bytes{0x00, 0x00, 0x00}));
  expect_same(decode({0x00, 0x00, 0x00}), IdentityProver{});
  // One axiom: h(0) h(0) with the identity on one qubit (word 0x01000000).
  IdentityProver p;
  p.assume.push_back(hh());
  const Bytes bytes = {0x01, 0x02, 0x01, 'h', 0x00, 0xFF, 0x01, 'h', 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x00, 0x00};
  EXPECT_EQ(encode(p), bytes);
  expect_same(decode(bytes), p);
  // The same identity proved, and a rule from the empty circuit to it.
  IdentityProver q;
  q.proved.insert(hh());
  q.circ_map[Circ{}] = {hh().inner()};
  EXPECT_EQ(encode(q),
            (Bytes{0x00, 0x01, 0x02, 0x01, 'h',  0x00, 0xFF, 0x01, 'h',  0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01,
                   0x00, 0x00, 0x01, 0x02, 0x01, 'h',  0x00, 0xFF, 0x01, 'h',  0x00, 0xFF, 0x80, 0x80, 0x80, 0x08}));
}

TEST_F(ProverFile, ReadingTakesWhatIsStored) {
  // A rule key met twice keeps its later list; a repeated axiom stays
  // twice; bytes after the rules are ignored.
  const Bytes bytes = {0x02, 0x00, 0x00, 0x00, 0x00,  // two empty axioms
                       0x00,                          // nothing proved
                       0x02,                          // two rule entries
                       0x00, 0x00, 0x01, 0x00, 0x00,  // empty -> [empty]
                       0x00, 0x00, 0x00,              // empty -> []
                       0x42, 0xFF};
  const IdentityProver p = decode(bytes);
  EXPECT_EQ(p.assume, (std::vector<IdentityCirc>{IdentityCirc::from_stored({}), IdentityCirc::from_stored({})}));
  EXPECT_TRUE(p.proved.empty());
  ASSERT_EQ(p.circ_map.size(), 1u);
  EXPECT_EQ(p.circ_map.at(Circ{}), std::vector<Circ>{});
  // Qubits and permutation words are taken as they are.
  IdentityProver odd;
  odd.assume.push_back(IdentityCirc::from_stored(Circ{InstrList{cx(9, 9), h(200)}, Permut32{0xFFFFFFFF}}));
  expect_same(decode(encode(odd)), odd);
}

TEST_F(ProverFile, TruncatedFilesAreTheEndOfInput) {
  IdentityProver p;
  p.assume.push_back(hh());
  p.proved.insert(hh());
  p.circ_map[Circ{}] = {hh().inner()};
  const Bytes full = encode(p);
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_EQ(decode_error(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n))), kEnd) << n;
  }
  EXPECT_EQ(decode_error(full), "(no error)");
}

// A prover of 100 circuits of 1000 gates, in all three tables: an interrupt
// check comes after every 17 circuits (16384 instructions and circuits), in
// each of the tables.
IdentityProver long_circuits() {
  const auto long_circ = [](std::uint8_t q) {
    Circ c = circ({}, {0});
    for (int i = 0; i < 1000; ++i) c.instrs.push_back(h(q));
    return c;
  };
  IdentityProver p;
  for (std::uint8_t q = 0; q < 20; ++q) {
    p.assume.push_back(IdentityCirc::from_stored(long_circ(q)));
    p.proved.insert(IdentityCirc::from_stored(long_circ(q)));
    p.circ_map[long_circ(q)] = {long_circ(q), long_circ(q + 1)};
  }
  return p;
}

// An interrupt stops a read, which returns nothing, and a write: before the
// file is created it is left as it was, and afterwards it is cut short,
// which never reads as complete.
TEST_F(ProverFile, InterruptsStopReadsAndWrites) {
  const IdentityProver p = long_circuits();
  const Bytes full = encode(p);
  {
    const InterruptAfter none(0);
    p.dump_postcard(path_);
    EXPECT_EQ(none.checks(), 6u);
    expect_same(IdentityProver::from_postcard(path_), p);
    EXPECT_EQ(none.checks(), 11u);
  }
  for (std::size_t k = 1; k <= 6; ++k) {
    write_file(full);
    if (k <= 5) {
      const InterruptAfter interrupt(k);
      expect_interrupted([&] { IdentityProver::from_postcard(path_); });
    }
    {
      const InterruptAfter interrupt(k);
      expect_interrupted([&] { p.dump_postcard(path_); });
    }
    const Bytes cut = file_bytes();
    if (k == 1) {
      EXPECT_EQ(cut, full);
      continue;
    }
    EXPECT_LT(cut.size(), full.size()) << k;
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin())) << k;
    EXPECT_EQ(decode_error(cut), kEnd) << k;
  }
}

TEST_F(ProverFile, FileErrors) {
  const std::string missing = (dir_ / "no-such-dir" / "prover.bin").string();
  try {
    IdentityProver{}.dump_postcard(missing);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
  }
  try {
    IdentityProver::from_postcard(missing);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Failed to open file: No such file or directory (os error 2)");
  }
  // The three bytes of an empty prover go out only as the file is closed;
  // failing to write them is reported all the same.
  if (std::filesystem::exists("/dev/full")) {
    try {
      IdentityProver{}.dump_postcard("/dev/full");
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Failed to write postcard data: No space left on device (os error 28)");
    }
  }
  try {
    decode({0x01, 0x01, 0x03, 'f', 'o', 'o', 0x00, 0xFF, 0x00, 0x00, 0x00});
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Failed to deserialize Gate16 from foo");
  }
  // A NUL ends no name: "h\0" is not h.
  try {
    decode({0x01, 0x01, 0x02, 'h', 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00});
    ADD_FAILURE() << "no fatal assertion";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Failed to deserialize Gate16 from h\\0");
  }
}

TEST_F(ProverFile, ARoundTripKeepsTheProverAndItsAnswers) {
  const ECCs eccs = quiet_classes(2, {gates::H(), gates::T(), gates::CX()}, 4);
  const IdentityProver p = IdentityProver::build_from_eccs(eccs);
  const IdentityProver q = decode(encode(p));
  expect_same(q, p);
  for (const EccIdentity& w : to_identity_circuits(eccs)) {
    EXPECT_EQ(q.prove_identity(w.identity, 3, 1000), p.prove_identity(w.identity, 3, 1000));
    EXPECT_EQ(quietly([&] { return q.export_proof(w.identity, 3, 100'000); }),
              quietly([&] { return p.export_proof(w.identity, 3, 100'000); }));
  }
}

// Runs op; a fatal assertion is an orderly end, anything else escapes.
template <class F>
void orderly(F&& op) {
  try {
    op();
  } catch (const Panic&) {
  }
}

// Every operation on the prover and on a few of its identities (damaged
// ones among them) works or ends in a fatal assertion, and the prover
// writes back and reads again as an equal value.
void exercise(const IdentityProver& p, const std::string& path) {
  std::vector<IdentityCirc> ids(p.assume.begin(), p.assume.begin() + std::min<std::ptrdiff_t>(3, std::ssize(p.assume)));
  for (const IdentityCirc& id : p.proved) {
    if (ids.size() >= 5) break;
    ids.push_back(id);
  }
  for (const auto& [key, circs] : p.circ_map) {
    if (ids.size() >= 7) break;
    ids.push_back(IdentityCirc::from_stored(key));
    if (!circs.empty()) ids.push_back(IdentityCirc::from_stored(circs[0]));
  }
  for (const IdentityCirc& id : ids) {
    orderly([&] { (void)id.check(); });
    orderly([&] { (void)id.to_string(); });
    orderly([&] { (void)Circ(id.inner()).representative_with_perm(); });
    orderly([&] { (void)Circ(id.inner()).rotate_representative(); });
    orderly([&] { (void)IdentitySubcircuit::par_subcircuit_splits(id); });
    orderly([&] { (void)p.par_apply_rules(id, 2); });
    orderly([&] { (void)p.par_transition_pairs_signed(id, -1); });
    orderly([&] { (void)p.prove_identity_with_visited(id, 2, 20); });
    orderly([&] { (void)quietly([&] { return p.export_proof(id, 2, 20); }); });
    orderly([&] {
      IdentityProver q = p;
      q.add_identity(id, 1, 20);
    });
  }
  p.dump_postcard(path);
  expect_same(IdentityProver::from_postcard(path), p);
}

class DamagedProverFile : public ProverFile {
 protected:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Cuts, flips, overwrites, inserts or drops a few bytes.
  void damage(Bytes& bytes) {
    const std::size_t edits = 1 + below(3);
    for (std::size_t e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = below(bytes.size());
      switch (below(5)) {
        case 0:
          bytes.resize(at);
          break;
        case 1:
          bytes[at] ^= static_cast<std::uint8_t>(1u << below(8));
          break;
        case 2:  // often a small value (counts, qubits)
          bytes[at] = static_cast<std::uint8_t>(below(2) ? below(16) : below(256));
          break;
        case 3:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(below(256)));
          break;
        default:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
    }
  }

  std::uint8_t qubit() {
    switch (below(3)) {
      case 0:
        return static_cast<std::uint8_t>(below(10));
      case 1:
        return QArgs16::kEmpty;
      default:
        return static_cast<std::uint8_t>(below(256));
    }
  }

  // What a damaged file can hold but no operation makes: qubits past the
  // permutation or the gate's arity, permutation words that are no
  // permutation or claim more than eight positions.
  Circ damage(Circ c) {
    const std::size_t n = c.len();
    switch (below(5)) {
      case 0:
        if (n > 0) c.instrs[below(n)].qargs.slots[below(2)] = qubit();
        break;
      case 1:
        c.perm.raw ^= 1u << below(32);
        break;
      case 2:
        c.perm.raw = static_cast<std::uint32_t>(below(16) << 24 | below(1u << 24));
        break;
      case 3:
        if (n > 0) c.instrs[below(n)].gate = Gate16(static_cast<std::uint16_t>(below(23)));
        break;
      default: {
        InstrList out;
        const std::size_t at = below(n + 1);
        for (std::size_t i = 0; i <= n; ++i) {
          if (i == at)
            out.push_back(Instr32{Gate16(static_cast<std::uint16_t>(below(23))), QArgs16{{qubit(), qubit()}}});
          if (i < n) out.push_back(c.instrs[i]);
        }
        c.instrs = std::move(out);
      }
    }
    return c;
  }

  // Damages one circuit of one of the three tables.
  void damage(IdentityProver& p) {
    switch (below(4)) {
      case 0:
        if (!p.assume.empty()) {
          IdentityCirc& a = p.assume[below(p.assume.size())];
          a = IdentityCirc::from_stored(damage(a.inner()));
        }
        break;
      case 1:
        if (!p.proved.empty()) {
          auto it = std::next(p.proved.begin(), static_cast<std::ptrdiff_t>(below(p.proved.size())));
          IdentityCirc bad = IdentityCirc::from_stored(damage(it->inner()));
          p.proved.erase(it);
          p.proved.insert(std::move(bad));
        }
        break;
      default:
        if (!p.circ_map.empty()) {
          auto it = std::next(p.circ_map.begin(), static_cast<std::ptrdiff_t>(below(p.circ_map.size())));
          if (below(3) == 0 || it->second.empty()) {
            std::vector<Circ> circs = std::move(it->second);
            Circ key = damage(it->first);
            p.circ_map.erase(it);
            p.circ_map.insert_or_assign(std::move(key), std::move(circs));
          } else {
            Circ& c = it->second[below(it->second.size())];
            c = damage(c);
          }
        }
    }
  }

  std::vector<IdentityProver> seeds() const {
    IdentityProver permuted;
    permuted.assume.push_back(IdentityCirc::unchecked(circ({cx(0, 1), cx(1, 0), cx(0, 1)}, {1, 0})));
    permuted.proved.insert(permuted.assume[0]);
    permuted.circ_map[circ({cx(0, 1), cx(1, 0)}, {0, 1})] = {circ({cx(0, 1)}, {1, 0})};
    return {IdentityProver::build_from_eccs(quiet_classes(2, {gates::H(), gates::CX()}, 3)),
            IdentityProver::build_from_eccs(quiet_classes(1, {gates::H(), gates::T()}, 3)), std::move(permuted)};
  }

  std::mt19937 rng_{20240612};
};

// Damaged files either load or fail with ValueError or a fatal assertion,
// and whatever loads survives every operation, ending at worst in a fatal
// assertion: never a crash, an access out of bounds or a runaway allocation
// (the sanitizer build watches for those).
TEST_F(DamagedProverFile, DamagedBytesFailInOrder) {
  std::vector<Bytes> files;
  for (const IdentityProver& p : seeds()) files.push_back(encode(p));
  const std::string again = (dir_ / "again.bin").string();
  std::size_t loaded = 0;
  for (int iteration = 0; iteration < 2000; ++iteration) {
    Bytes bytes = files[below(files.size())];
    damage(bytes);
    IdentityProver p;
    try {
      p = decode(bytes);
    } catch (const ValueError&) {
      continue;
    } catch (const Panic&) {
      continue;
    }
    ++loaded;
    exercise(p, again);
  }
  // The damage must leave enough files readable to reach the operations.
  EXPECT_GT(loaded, 150u);
}

// Values no operation makes, stored and read back as they are.
TEST_F(DamagedProverFile, DamagedValuesFailInOrder) {
  const std::vector<IdentityProver> provers = seeds();
  const std::string again = (dir_ / "again.bin").string();
  for (int iteration = 0; iteration < 300; ++iteration) {
    IdentityProver p = provers[below(provers.size())];
    for (std::size_t k = 1 + below(3); k > 0; --k) damage(p);
    exercise(decode(encode(p)), again);
  }
}

}  // namespace
}  // namespace morvane
