/*
 * Keeps the process-wide table of gates: the built-in matrices plus gates registered at runtime,
 * each addressed by a Gate16 handle that is its index in the table. GateMatrix stores complex
 * entries column-major and checks every index it is given. Registration removes duplicates by a
 * hash of the matrix and holds the writer lock, while reads take shared locks. An adjoint is
 * computed on first request, registered like any other gate, and then remembered both in the entry
 * and in a lock-free atomic array. Each Gate16 method forwards to the single table returned by
 * INSTRUCTION_SET.
 */
#include "circ/gate.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/escape_controls.h"

namespace morvane {

namespace {

// Reports the failing index together with the length it exceeded, and panics before any entry is
// read.
[[noreturn]] void index_out_of_bounds(std::size_t len, std::size_t index) {
  panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

}  // namespace

GateMatrix::GateMatrix(std::size_t rows, std::size_t cols)
    : rows_(rows), cols_(cols), entries_(rows * cols) {}

// The column count comes from the first row, so an empty list gives a 0x0 matrix. Each row after
// it must have that same length, or the check fails.
GateMatrix GateMatrix::from_rows(std::initializer_list<std::initializer_list<Complex>> rows) {
  const std::size_t ncols = rows.size() == 0 ? 0 : rows.begin()->size();
  GateMatrix m(rows.size(), ncols);
  std::size_t r = 0;
  for (const auto& row : rows) {
    check(row.size() == ncols, "Matrix rows must all have the same length");
    std::size_t c = 0;
    for (const Complex& z : row) m(r, c++) = z;
    ++r;
  }
  return m;
}

// The layout is column-major: entry (r, c) sits at c*rows + r, so (2, 3) in a 4x4 matrix is at
// index 14.
std::size_t GateMatrix::index(std::size_t r, std::size_t c) const {
  if (r >= rows_) index_out_of_bounds(rows_, r);
  if (c >= cols_) index_out_of_bounds(cols_, c);
  return c * rows_ + r;
}

// Computes the conjugate transpose, out(c, r) = conj(in(r, c)). Rows and columns swap, so a matrix
// that is not square also works.
GateMatrix GateMatrix::adjoint() const {
  GateMatrix out(cols_, rows_);
  for (std::size_t c = 0; c < cols_; ++c) {
    for (std::size_t r = 0; r < rows_; ++r) {
      const Complex& z = (*this)(r, c);
      out(c, r) = Complex{z.re, -z.im};
    }
  }
  return out;
}

std::uint64_t GateData::hash_value() const {
  ValueHasher h;
  // The dimensions are hashed before the entries, so equal entries in a 2x8 and a 4x4 matrix hash
  // differently. The name is used only when the matrix is empty, and the params are never hashed.
  if (matrix.rows() > 0 && matrix.cols() > 0) {
    h.write_word(matrix.rows());
    h.write_word(matrix.cols());
    for (const Complex& z : matrix.entries()) z.hash(h);
  } else {
    h.write_str(name);
  }
  return h.finish();
}

std::string GateData::display_name() const {
  // For example, name "rz" with params {"pi/3"} gives "rz(pi/3)".
  if (params.empty()) return name;
  return fmt::format("{}({})", name, fmt::join(params, ", "));
}

namespace {

// Whether `text` is the display name of `g`, compared without building it:
// lookups by name scan the whole table.
bool has_display_name(const GateData& g, std::string_view text) {
  // Each successful match consumes its part from the front of text, so the checks that follow see
  // only what remains.
  auto eat = [&text](std::string_view part) {
    if (!text.starts_with(part)) return false;
    text.remove_prefix(part.size());
    return true;
  };
  if (!eat(g.name)) return false;
  if (g.params.empty()) return text.empty();
  if (!eat("(")) return false;
  for (std::size_t i = 0; i < g.params.size(); ++i) {
    if (i > 0 && !eat(", ")) return false;
    if (!eat(g.params[i])) return false;
  }
  // Tracing "rz(pi/3)" against rz with {"pi/3"}: eat "rz", eat "(", eat "pi/3", and the remainder
  // ")" matches. "rz(pi/3))" leaves "))" and is rejected.
  return text == ")";
}

// The stored binary64 values of the built-in matrices, written as bit
// patterns so that no libm can change the table.
constexpr double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
constexpr double kR = from_bits(0x3FE6A09E667F3BCDULL);      // nearest to 1/sqrt(2)
constexpr double kRPrime = from_bits(0x3FE6A09E667F3BCCULL);  // sin(pi/4)
constexpr double kC8 = from_bits(0x3FED906BCF328D46ULL);
constexpr double kS8 = from_bits(0x3FD87DE2A6AEA963ULL);
constexpr double kC3 = from_bits(0x3FE0000000000001ULL);
constexpr double kS3 = from_bits(0x3FEBB67AE8584CAAULL);
constexpr double kC5 = from_bits(0x3FE9E3779B97F4A8ULL);
constexpr double kS5 = from_bits(0x3FE2CF2304755A5EULL);
constexpr double kC16 = from_bits(0x3FEF6297CFF75CB0ULL);
constexpr double kS16 = from_bits(0x3FC8F8B83C69A60AULL);

constexpr Complex kZero{0.0, 0.0};
constexpr Complex kOne{1.0, 0.0};
constexpr Complex kMinusOne{-1.0, 0.0};
constexpr Complex kI{0.0, 1.0};
constexpr Complex kMinusI{0.0, -1.0};

// A diagonal matrix diag(1, p).
GateMatrix phase(Complex p) { return GateMatrix::from_rows({{kOne, kZero}, {kZero, p}}); }

// The two-qubit gates controlled on the first qubit index (the most
// significant bit of the matrix index).
GateMatrix controlled(Complex a, Complex b, Complex c, Complex d) {
  return GateMatrix::from_rows({{kOne, kZero, kZero, kZero},
                                {kZero, kOne, kZero, kZero},
                                {kZero, kZero, a, b},
                                {kZero, kZero, c, d}});
}

// Built-in gates start with no cached adjoint.
GateData builtin(std::string name, GateMatrix matrix, std::vector<std::string> params = {}) {
  return GateData{std::move(name), std::move(params), std::move(matrix), std::nullopt};
}

}  // namespace

// The order here fixes the handles: i is 0, h is 1, and so on through all 23 entries, matching the
// reserve. The six rz entries share one name and differ only in their params, so only the full
// display name tells them apart.
std::vector<GateData> initial_gates() {
  std::vector<GateData> g;
  g.reserve(23);
  g.push_back(builtin("i", GateMatrix::from_rows({{kOne, kZero}, {kZero, kOne}})));
  g.push_back(builtin("h", GateMatrix::from_rows({{Complex{kR, 0.0}, Complex{kR, 0.0}},
                                                  {Complex{kR, 0.0}, Complex{-kR, 0.0}}})));
  g.push_back(builtin("x", GateMatrix::from_rows({{kZero, kOne}, {kOne, kZero}})));
  g.push_back(builtin("z", phase(kMinusOne)));
  g.push_back(builtin("y", GateMatrix::from_rows({{kZero, kMinusI}, {kI, kZero}})));
  g.push_back(builtin("s", phase(kI)));
  g.push_back(builtin("sdg", phase(kMinusI)));
  g.push_back(builtin("t", phase(Complex{kR, kRPrime})));
  g.push_back(builtin("tdg", phase(Complex{kR, -kRPrime})));
  g.push_back(builtin("cx", controlled(kZero, kOne, kOne, kZero)));
  g.push_back(builtin("cz", controlled(kOne, kZero, kZero, kMinusOne)));
  g.push_back(builtin("cy", controlled(kZero, kMinusI, kI, kZero)));
  g.push_back(builtin("cs", controlled(kOne, kZero, kZero, kI)));
  g.push_back(builtin("csdg", controlled(kOne, kZero, kZero, kMinusI)));
  g.push_back(builtin("swap", GateMatrix::from_rows({{kOne, kZero, kZero, kZero},
                                                     {kZero, kZero, kOne, kZero},
                                                     {kZero, kOne, kZero, kZero},
                                                     {kZero, kZero, kZero, kOne}})));
  g.push_back(builtin("t1/2", phase(Complex{kC8, kS8})));
  g.push_back(builtin("tdg1/2", phase(Complex{kC8, -kS8})));
  g.push_back(builtin("rz", phase(Complex{kC3, kS3}), {"pi/3"}));
  g.push_back(builtin("rz", phase(Complex{kC3, -kS3}), {"-pi/3"}));
  g.push_back(builtin("rz", phase(Complex{kC5, kS5}), {"pi/5"}));
  g.push_back(builtin("rz", phase(Complex{kC5, -kS5}), {"-pi/5"}));
  g.push_back(builtin("rz", phase(Complex{kC16, kS16}), {"pi/16"}));
  g.push_back(builtin("rz", phase(Complex{kC16, -kS16}), {"-pi/16"}));
  return g;
}

// The capacity is clamped to kMaxGates. known_adjoints_ gets one zeroed slot per possible id, and
// 0 means that no adjoint is known yet.
GateTable::GateTable(std::size_t capacity)
    : entries_(initial_gates()),
      capacity_(std::min(capacity, kMaxGates)),
      known_adjoints_(std::make_unique<std::atomic<std::uint32_t>[]>(capacity_)) {}

// Callers hold mutex_ around this access.
const GateData& GateTable::entry(Gate16 gate) const {
  if (gate.id >= entries_.size()) index_out_of_bounds(entries_.size(), gate.id);
  return entries_[gate.id];
}

GateData& GateTable::entry(Gate16 gate) {
  if (gate.id >= entries_.size()) index_out_of_bounds(entries_.size(), gate.id);
  return entries_[gate.id];
}

Gate16 GateTable::register_gate(std::string name, std::vector<std::string> params,
                                GateMatrix matrix) {
  // Both shape checks and the hash run before the lock is taken, so a rejected matrix never blocks
  // other threads.
  check(std::has_single_bit(matrix.rows()),
        "Matrix must have a number of rows that is a power of two");
  check(matrix.cols() == matrix.rows(), "Matrix must be squared");
  GateData candidate{std::move(name), std::move(params), std::move(matrix), std::nullopt};
  const std::uint64_t h = candidate.hash_value();

  std::unique_lock lock(mutex_);
  // The table is small and registration rare: a scan is cheaper to keep
  // right than an index.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The first entry whose hash matches is returned, whatever its name or params. Registering the
    // same matrix under another name therefore yields the existing handle.
    if (entries_[i].hash_value() == h) return Gate16(static_cast<std::uint16_t>(i));
  }
  // The duplicate scan runs first, so a gate that is already present is still returned when the
  // table is full.
  if (entries_.size() >= capacity_) {
    panic(fmt::format("Gate table is full: at most {} gates can be registered", capacity_));
  }
  entries_.push_back(std::move(candidate));
  // Entries are only ever appended, so a handle that has been handed out keeps pointing at the
  // same gate.
  return Gate16(static_cast<std::uint16_t>(entries_.size() - 1));
}

Gate16 GateTable::adjoint(Gate16 gate) {
  if (gate.id < capacity_) {
    // On the lock-free path, each slot stores id + 1 so that zero can mean unknown. An adjoint
    // with handle 0 is stored as 1.
    if (const std::uint32_t known = known_adjoints_[gate.id].load(std::memory_order_acquire); known != 0) {
      return Gate16(static_cast<std::uint16_t>(known - 1));
    }
  }
  if (auto cached = cached_adjoint(gate)) {
    known_adjoints_[gate.id].store(cached->id + 1u, std::memory_order_release);
    return *cached;
  }
  // The adjoint's name is the gate's name followed by a dagger, for example "t" becomes "t†". Its
  // params are copied unchanged.
  std::string dagger_name = name(gate) + "\xE2\x80\xA0";  // U+2020 DAGGER
  std::vector<std::string> ps = params(gate);
  GateMatrix m = with_matrix(gate, [](const GateMatrix& g) { return g.adjoint(); });
  // No lock is held here: registering takes the write lock.
  const Gate16 adj = register_gate(std::move(dagger_name), std::move(ps), std::move(m));
  // The lock is taken again only to record the result in the entry.
  std::unique_lock lock(mutex_);
  // A racing thread may have stored it meanwhile; it found the same handle.
  entry(gate).adjoint = adj;
  known_adjoints_[gate.id].store(adj.id + 1u, std::memory_order_release);
  return adj;
}

std::optional<Gate16> GateTable::cached_adjoint(Gate16 gate) const {
  // This is the slower path, used when the atomic slot is still empty.
  std::shared_lock lock(mutex_);
  return entry(gate).adjoint;
}

std::optional<Gate16> GateTable::find(std::string_view display_name) const {
  std::shared_lock lock(mutex_);
  // A linear scan in which the first match wins.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (has_display_name(entries_[i], display_name)) return Gate16(static_cast<std::uint16_t>(i));
  }
  return std::nullopt;
}

std::size_t GateTable::nqargs(Gate16 gate) const {
  std::shared_lock lock(mutex_);
  // Registered row counts are powers of two, so counting trailing zeros gives log2: 4 rows means 2
  // qubits.
  return static_cast<std::size_t>(std::countr_zero(entry(gate).matrix.rows()));
}

std::string GateTable::name(Gate16 gate) const {
  std::shared_lock lock(mutex_);
  // The string is returned by value, so nothing refers into the table after the shared lock is
  // released.
  return entry(gate).name;
}

std::vector<std::string> GateTable::params(Gate16 gate) const {
  std::shared_lock lock(mutex_);
  return entry(gate).params;
}

std::string GateTable::display_name(Gate16 gate) const {
  std::shared_lock lock(mutex_);
  return entry(gate).display_name();
}

std::size_t GateTable::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

GateTable& INSTRUCTION_SET() {
  // Never destroyed: worker threads may still use the table while the
  // process exits.
  static GateTable* table = new GateTable();
  return *table;
}

Gate16 Gate16::new_gate(std::string name, std::vector<std::string> params, GateMatrix matrix) {
  return INSTRUCTION_SET().register_gate(std::move(name), std::move(params), std::move(matrix));
}

std::optional<Gate16> Gate16::from_name(std::string_view display_name) {
  return INSTRUCTION_SET().find(display_name);
}

Gate16 Gate16::from_serial_name(std::string_view display_name) {
  if (auto g = from_name(display_name)) return *g;
  // The name is escaped before it goes into the panic message.
  panic(fmt::format("Failed to deserialize Gate16 from {}", escape_controls(display_name)));
}

std::size_t Gate16::nqargs() const { return INSTRUCTION_SET().nqargs(*this); }
Gate16 Gate16::adjoint() const { return INSTRUCTION_SET().adjoint(*this); }
std::string Gate16::name() const { return INSTRUCTION_SET().name(*this); }
std::vector<std::string> Gate16::params() const { return INSTRUCTION_SET().params(*this); }
std::string Gate16::display() const { return INSTRUCTION_SET().display_name(*this); }
// For example, "Gate(1 -> h)".
std::string Gate16::debug() const { return fmt::format("Gate({} -> {})", id, display()); }

}  // namespace morvane
