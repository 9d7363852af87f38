#include "circ/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "circ/gates.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::expect_panic;

Complex c(double re, double im = 0.0) { return Complex{re, im}; }

// A phase gate diag(1, p); not its own adjoint unless p is real.
GateMatrix phase(Complex p) { return GateMatrix::from_rows({{c(1), c(0)}, {c(0), p}}); }

// A phase gate that no earlier call (nor any built-in) has: the table is
// shared by the whole process and merges equal matrices, so tests that watch
// it grow need matrices of their own, also when the tests are repeated. The
// angles stay in (0, pi), so no such gate is another's adjoint.
GateMatrix fresh_phase() {
  static std::atomic<int> calls{0};
  const double angle = 0.05 + 0.001 * calls++;
  return phase(c(std::cos(angle), std::sin(angle)));
}

const double kR = std::bit_cast<double>(0x3FE6A09E667F3BCDULL);
const double kRPrime = std::bit_cast<double>(0x3FE6A09E667F3BCCULL);

TEST(GateMatrix, StoresColumnByColumn) {
  const GateMatrix m = GateMatrix::from_rows({{c(1), c(2)}, {c(3), c(4)}});
  ASSERT_EQ(m.entries().size(), 4u);
  EXPECT_EQ(m.entries()[1], c(3));  // (1, 0) comes before (0, 1)
  EXPECT_EQ(m(0, 1), c(2));
  const GateMatrix a = GateMatrix::from_rows({{c(0, 1), c(2, 1)}, {c(3), c(4, -1)}}).adjoint();
  EXPECT_EQ(a, GateMatrix::from_rows({{c(0, -1), c(3)}, {c(2, -1), c(4, 1)}}));
  EXPECT_TRUE(std::signbit(a(0, 1).im.v));  // conjugating 0.0 gives -0.0
  expect_panic([&] { (void)m(2, 0); }, "index out of bounds: the len is 2 but the index is 2");
}

TEST(GateTable, BuiltinsInHandleOrder) {
  const char* names[] = {"i",   "h",     "x",        "z",         "y",        "s",
                         "sdg", "t",     "tdg",      "cx",        "cz",       "cy",
                         "cs",  "csdg",  "swap",     "t1/2",      "tdg1/2",   "rz(pi/3)",
                         "rz(-pi/3)", "rz(pi/5)", "rz(-pi/5)", "rz(pi/16)", "rz(-pi/16)"};
  std::set<std::uint64_t> hashes;
  const auto builtins = initial_gates();
  ASSERT_EQ(builtins.size(), 23u);
  for (std::uint16_t i = 0; i < 23; ++i) {
    EXPECT_EQ(Gate16(i).display(), names[i]);
    EXPECT_EQ(Gate16::from_name(names[i]), Gate16(i)) << names[i];
    EXPECT_EQ(builtins[i].display_name(), names[i]);
    EXPECT_FALSE(builtins[i].adjoint.has_value());
    hashes.insert(builtins[i].hash_value());
  }
  EXPECT_EQ(hashes.size(), 23u);
  EXPECT_EQ(Gate16(17).name(), "rz");
  EXPECT_EQ(Gate16(17).params(), std::vector<std::string>{"pi/3"});
  EXPECT_EQ(Gate16(9).nqargs(), 2u);
  EXPECT_EQ(Gate16(1).nqargs(), 1u);
}

TEST(GateTable, BuiltinMatricesAreTheStoredConstants) {
  const auto g = initial_gates();
  // h uses r on all four entries, t the pair (r, r'); bits, not just the grid.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(g[1].matrix(1, 1).re.v), 0xBFE6A09E667F3BCDULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(g[7].matrix(1, 1).im.v), 0x3FE6A09E667F3BCCULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(g[17].matrix(1, 1).re.v), 0x3FE0000000000001ULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(g[22].matrix(1, 1).im.v), 0xBFC8F8B83C69A60AULL);
  // Zeros are positive, also in -i.
  EXPECT_FALSE(std::signbit(g[4].matrix(0, 1).re.v));
  // cx is controlled on the first qubit index: rows 2 and 3 swapped.
  EXPECT_EQ(g[9].matrix(2, 3), c(1));
  EXPECT_EQ(g[9].matrix(3, 2), c(1));
  EXPECT_EQ(g[9].matrix(2, 2), c(0));
  // swap exchanges the middle rows.
  EXPECT_EQ(g[14].matrix(1, 2), c(1));
  EXPECT_EQ(g[11].matrix(2, 3), c(0, -1));
}

TEST(GateTable, FromName) {
  EXPECT_EQ(Gate16::from_name("h"), Gate16(1));
  EXPECT_EQ(Gate16::from_name("swap"), Gate16(14));
  EXPECT_EQ(Gate16::from_name("rz(-pi/16)"), Gate16(22));
  for (const char* missing : {"rz", "", "rz(pi / 3)", "rz(pi/3", "rz(pi/3))", "H", "hh"}) {
    EXPECT_EQ(Gate16::from_name(missing), std::nullopt) << missing;
  }
}

TEST(GateTable, GateHashAndTextForms) {
  ValueHasher h;
  Gate16(9).hash(h);
  EXPECT_EQ(h.finish(), 0x34f31b212075cbb2ULL);
  EXPECT_EQ(Gate16(9).debug(), "Gate(9 -> cx)");
  EXPECT_EQ(Gate16(17).debug(), "Gate(17 -> rz(pi/3))");
  EXPECT_EQ(fmt::format("{}", Gate16(18)), "rz(-pi/3)");
  EXPECT_EQ(fmt::format("[{:>4}]", Gate16(1)), "[   h]");
  EXPECT_LT(Gate16(2), Gate16(10));
}

TEST(GateData, HashValueLayout) {
  // Rows and columns as 4-byte words, then the entries column by column, each
  // real part then imaginary part as its grid value.
  GateData g{"whatever", {"p"}, GateMatrix::from_rows({{c(1), c(0, 2)}, {c(-1), c(0)}}), {}};
  ValueHasher h;
  h.write_word(2);
  h.write_word(2);
  for (Complex z : {c(1), c(-1), c(0, 2), c(0)}) {
    h.write_u64(z.re.percision_repr());
    h.write_u64(z.im.percision_repr());
  }
  EXPECT_EQ(g.hash_value(), h.finish());
  // An empty matrix hashes as its name alone.
  GateData empty{"foo", {}, GateMatrix(0, 3), {}};
  ValueHasher e;
  e.write_str("foo");
  EXPECT_EQ(empty.hash_value(), e.finish());
}

TEST(GateTable, RegistrationMergesEqualMatrices) {
  const std::size_t before = INSTRUCTION_SET().size();
  for (double r : {kR, kRPrime}) {
    const auto h = GateMatrix::from_rows({{c(r), c(r)}, {c(r), c(-r)}});
    EXPECT_EQ(Gate16::new_gate("myh", {}, h), Gate16(1));
  }
  // Within the grid, -0.0 and 0.0 included.
  const auto x = GateMatrix::from_rows({{c(-0.0, -0.0), c(1.0 + 1e-9)}, {c(1), c(0)}});
  EXPECT_EQ(Gate16::new_gate("myx", {"a"}, x), Gate16(2));
  EXPECT_EQ(INSTRUCTION_SET().size(), before);
  EXPECT_EQ(Gate16(1).display(), "h");
  EXPECT_EQ(Gate16(2).display(), "x");
}

TEST(GateTable, RegistrationRefusesBadShapes) {
  const std::size_t before = INSTRUCTION_SET().size();
  const char* pow2 = "Matrix must have a number of rows that is a power of two";
  expect_panic([] { Gate16::new_gate("g", {}, GateMatrix(3, 3)); }, pow2);
  expect_panic([] { Gate16::new_gate("g", {}, GateMatrix(0, 0)); }, pow2);
  // The power-of-two test comes first.
  expect_panic([] { Gate16::new_gate("g", {}, GateMatrix(3, 4)); }, pow2);
  expect_panic([] { Gate16::new_gate("g", {}, GateMatrix(2, 4)); }, "Matrix must be squared");
  expect_panic([] { Gate16::new_gate("g", {}, GateMatrix(4, 2)); }, "Matrix must be squared");
  EXPECT_EQ(INSTRUCTION_SET().size(), before);

  // A 1x1 matrix is a gate on no qubits.
  GateMatrix scalar(1, 1);
  scalar(0, 0) = c(0.125, 0.5);
  const Gate16 g = Gate16::new_gate("scalar", {}, scalar);
  EXPECT_GE(g.id, 23);
  EXPECT_EQ(g.nqargs(), 0u);
  // Larger gates are registered too; instructions are what cannot hold them.
  GateMatrix eight(8, 8);
  for (std::size_t i = 0; i < 8; ++i) eight(i, 7 - i) = c(1);
  EXPECT_EQ(Gate16::new_gate("rev3", {}, eight).nqargs(), 3u);
}

TEST(GateTable, MatrixIsLentUnderTheReadLock) {
  const auto entry = Gate16(7).matrix([](const GateMatrix& m) { return m(1, 1); });
  EXPECT_EQ(std::bit_cast<std::uint64_t>(entry.im.v), 0x3FE6A09E667F3BCCULL);
  // The lock is shared: reading the table from inside is fine.
  const std::size_t n = Gate16(9).matrix([](const GateMatrix& m) {
    return m.rows() + Gate16::from_name("cx")->nqargs();
  });
  EXPECT_EQ(n, 6u);
}

TEST(GateTable, AdjointsOfBuiltinsAreBuiltins) {
  GateTable table;  // a fresh table, so that no other test has filled a cache
  const std::uint16_t pairs[][2] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 6},
                                    {6, 5},   {7, 8},   {8, 7},   {9, 9},   {10, 10}, {11, 11},
                                    {12, 13}, {13, 12}, {14, 14}, {15, 16}, {16, 15}, {17, 18},
                                    {18, 17}, {19, 20}, {20, 19}, {21, 22}, {22, 21}};
  for (auto [g, adj] : pairs) EXPECT_EQ(table.adjoint(Gate16(g)), Gate16(adj)) << g;
  EXPECT_EQ(table.size(), 23u);
}

TEST(GateTable, AdjointIsCachedOnTheAskedGateOnly) {
  GateTable table;
  EXPECT_EQ(table.cached_adjoint(Gate16(5)), std::nullopt);
  EXPECT_EQ(table.adjoint(Gate16(5)), Gate16(6));
  EXPECT_EQ(table.cached_adjoint(Gate16(5)), Gate16(6));
  EXPECT_EQ(table.cached_adjoint(Gate16(6)), std::nullopt);
  EXPECT_EQ(table.adjoint(Gate16(1)), Gate16(1));
  EXPECT_EQ(table.cached_adjoint(Gate16(1)), Gate16(1));
}

TEST(GateTable, AdjointOfANewGate) {
  const Gate16 g = Gate16::new_gate("u", {"a", "b"}, fresh_phase());
  EXPECT_EQ(g.display(), "u(a, b)");
  const std::size_t before = INSTRUCTION_SET().size();
  const Gate16 adj = g.adjoint();
  EXPECT_NE(adj, g);
  EXPECT_EQ(adj.display(), "u\xE2\x80\xA0(a, b)");
  EXPECT_EQ(adj.name(), "u\u2020");
  EXPECT_EQ(adj.params(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(adj.adjoint(), g);
  EXPECT_EQ(g.adjoint(), adj);
  EXPECT_EQ(INSTRUCTION_SET().size(), before + 1);
}

TEST(GateTable, SerialNamesResolveToTheLowestHandle) {
  const Gate16 fake_h = Gate16::new_gate("h", {}, phase(c(0.28, 0.96)));
  EXPECT_GT(fake_h.id, 22);
  EXPECT_EQ(fake_h.display(), "h");
  EXPECT_EQ(Gate16::from_serial_name("h"), Gate16(1));

  // Like a gate that only the writing process had registered.
  static int runs = 0;
  const std::string foo = "foo" + std::to_string(runs++);
  const Gate16 g = Gate16::new_gate(foo, {}, fresh_phase());
  expect_panic([&] { Gate16::from_serial_name(foo + "\u2020"); },
               "Failed to deserialize Gate16 from " + foo + "\u2020");
  const Gate16 foo_dg = g.adjoint();
  EXPECT_EQ(Gate16::from_serial_name(foo + "\u2020"), foo_dg);
  EXPECT_EQ(Gate16::from_serial_name(foo_dg.display()), foo_dg);
}

// The message names the whole name read, control characters escaped: "h\0"
// is not h.
TEST(GateTable, UnknownSerialNamesAreQuotedWhole) {
  using namespace std::string_literals;
  expect_panic([] { Gate16::from_serial_name("h\0"s); }, "Failed to deserialize Gate16 from h\\0");
  expect_panic([] { Gate16::from_serial_name("\0h"s); }, "Failed to deserialize Gate16 from \\0h");
  expect_panic([] { Gate16::from_serial_name("c\tx\r\n\x1b\x7f\xc2\x9f"); },
               "Failed to deserialize Gate16 from c\\tx\\r\\n\\u{1b}\\u{7f}\\u{9f}");
}

TEST(GateTable, FailedCallsLeaveTheTableUsable) {
  // Each refusal below is thrown while the lock is held; afterwards both
  // readers and writers must still get in.
  GateTable table(24);
  const Gate16 first = table.register_gate("first", {}, phase(c(0.8, -0.6)));
  EXPECT_EQ(first, Gate16(23));
  expect_panic([&] { table.register_gate("second", {}, phase(c(-0.8, 0.6))); },
               "Gate table is full: at most 24 gates can be registered");
  expect_panic([&] { (void)table.name(Gate16(24)); },
               "index out of bounds: the len is 24 but the index is 24");
  expect_panic([&] { (void)table.adjoint(Gate16(99)); },
               "index out of bounds: the len is 24 but the index is 99");
  expect_panic([&] { table.with_matrix(Gate16(1), [](const GateMatrix&) { panic("inside"); }); },
               "inside");
  // Merging needs no room; a new adjoint does.
  EXPECT_EQ(table.register_gate("again", {}, phase(c(0.8, -0.6))), first);
  expect_panic([&] { (void)table.adjoint(first); },
               "Gate table is full: at most 24 gates can be registered");
  EXPECT_EQ(table.cached_adjoint(first), std::nullopt);
  EXPECT_EQ(table.find("first"), first);
  EXPECT_EQ(table.adjoint(Gate16(5)), Gate16(6));

  expect_panic([] { Gate16::new_gate("g", {}, GateMatrix(2, 4)); }, "Matrix must be squared");
  const Gate16 g = Gate16::new_gate("after_failure", {}, phase(c(-0.6, -0.8)));
  EXPECT_EQ(Gate16::from_name("after_failure"), g);
}

TEST(GateTable, ConcurrentRegistrationAndAdjointAgree) {
  const std::size_t before = INSTRUCTION_SET().size();
  const GateMatrix m = fresh_phase();
  constexpr int kThreads = 8;
  std::vector<Gate16> gates(kThreads), adjoints(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      gates[t] = Gate16::new_gate("racer", {std::to_string(t)}, m);
      adjoints[t] = gates[t].adjoint();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(gates[t], gates[0]);
    EXPECT_EQ(adjoints[t], adjoints[0]);
  }
  EXPECT_NE(gates[0], adjoints[0]);
  EXPECT_EQ(INSTRUCTION_SET().size(), before + 2);
  EXPECT_EQ(adjoints[0].adjoint(), gates[0]);
}

TEST(BuiltinHandles, ResolveToTheirHandles) {
  EXPECT_EQ(gates::H(), Gate16(1));
  EXPECT_EQ(gates::S(), Gate16(5));
  EXPECT_EQ(gates::T(), Gate16(7));
  EXPECT_EQ(gates::X(), Gate16(2));
  EXPECT_EQ(gates::Z(), Gate16(3));
  EXPECT_EQ(gates::CX(), Gate16(9));
  EXPECT_EQ(gates::SDG(), Gate16(6));
  EXPECT_EQ(gates::TDG(), Gate16(8));
  EXPECT_EQ(gates::SWAP(), Gate16(14));
}

}  // namespace
}  // namespace morvane
