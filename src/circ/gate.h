#pragma once
// Gates and the process-wide gate table.
//
// Everything outside this file refers to a gate by its `Gate16` handle, the
// index of its entry in the table; circuits, instructions, keys and kernels
// never carry matrices. Two gates are the same gate exactly when their
// matrices hash alike on the `Qreal` grid, whatever their names.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/hash.h"
#include "utils/panic.h"
#include "utils/qreal.h"

namespace morvane {

// A dense complex matrix, stored column by column: entry (r, c) sits at
// c * rows + r, which is also the order in which gate identity hashes it.
class GateMatrix {
 public:
  GateMatrix() = default;
  // A rows x cols matrix of zeros.
  GateMatrix(std::size_t rows, std::size_t cols);
  // Row by row, as matrices are written down; every row must be as long as
  // the first.
  static GateMatrix from_rows(std::initializer_list<std::initializer_list<Complex>> rows);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::span<const Complex> entries() const { return entries_; }

  Complex& operator()(std::size_t r, std::size_t c) { return entries_[index(r, c)]; }
  const Complex& operator()(std::size_t r, std::size_t c) const { return entries_[index(r, c)]; }

  // Conjugate transpose; conjugation turns a 0.0 imaginary part into -0.0.
  GateMatrix adjoint() const;

  friend bool operator==(const GateMatrix&, const GateMatrix&) = default;

 private:
  std::size_t index(std::size_t r, std::size_t c) const;

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<Complex> entries_;
};

class GateTable;

// A gate handle: the 16-bit index of the gate's entry in `INSTRUCTION_SET`.
// Only meaningful within the process that made it; files and mapping forms
// store the display name instead.
struct Gate16 {
  std::uint16_t id = 0;

  constexpr Gate16() = default;
  constexpr explicit Gate16(std::uint16_t id) : id(id) {}

  // Registers a gate and returns its handle: the existing handle when a gate
  // with an equal matrix hash is registered already (its name is kept, the
  // given name and parameters are dropped). The matrix must be square with a
  // power-of-two size.
  static Gate16 new_gate(std::string name, std::vector<std::string> params, GateMatrix matrix);
  // The lowest handle whose display name is exactly `display_name`.
  static std::optional<Gate16> from_name(std::string_view display_name);
  // Files and mapping forms name gates by display name; a name that no
  // registered gate has is fatal: "Failed to deserialize Gate16 from {}",
  // the name with its control characters escaped (`escape_controls`).
  static Gate16 from_serial_name(std::string_view display_name);

  // Number of qubits the gate acts on: log2 of its row count.
  std::size_t nqargs() const;
  // The adjoint gate, computed, registered and cached on first request.
  Gate16 adjoint() const;
  // Runs f(const GateMatrix&) under the table's read lock and returns its
  // result by value, so that nothing points into the table once the lock is
  // gone. f must not register gates: the lock is not re-entrant.
  template <class F>
  auto matrix(F&& f) const;

  std::string name() const;
  std::vector<std::string> params() const;
  // The name, followed by the parameters in parentheses when there are any:
  // h, rz(pi/3), u(a, b).
  std::string display() const;
  // "Gate(9 -> cx)".
  std::string debug() const;

  friend bool operator==(Gate16, Gate16) = default;
  friend auto operator<=>(Gate16, Gate16) = default;
  void hash(ValueHasher& h) const { h.write_u16(id); }
};

// One entry of the gate table. Only `adjoint` ever changes, once, when the
// adjoint is first asked for.
struct GateData {
  std::string name;
  std::vector<std::string> params;
  GateMatrix matrix;
  std::optional<Gate16> adjoint;

  // Gate identity: row and column counts, then every entry column by column.
  // Name and parameters take no part, except for an empty matrix (which
  // registration refuses), hashed as its name.
  std::uint64_t hash_value() const;
  std::string display_name() const;
};

// The 23 built-in gates in handle order: i, h, x, z, y, s, sdg, t, tdg, cx,
// cz, cy, cs, csdg, swap, t1/2, tdg1/2 and rz of +-pi/3, +-pi/5, +-pi/16.
std::vector<GateData> initial_gates();

// A list of gate entries behind a reader-writer lock. Entries are appended
// and never removed or reordered, so a handle stays valid for the life of the
// table. Every section is short and releases the lock on every exit path,
// fatal assertions included.
class GateTable {
 public:
  static constexpr std::size_t kMaxGates = std::size_t{1} << 16;

  // Starts with the built-in gates; `capacity` bounds the entry count (a
  // handle has 16 bits, so never more than kMaxGates).
  explicit GateTable(std::size_t capacity = kMaxGates);

  Gate16 register_gate(std::string name, std::vector<std::string> params, GateMatrix matrix);
  Gate16 adjoint(Gate16 gate);
  std::optional<Gate16> cached_adjoint(Gate16 gate) const;
  std::optional<Gate16> find(std::string_view display_name) const;
  std::size_t nqargs(Gate16 gate) const;
  std::string name(Gate16 gate) const;
  std::vector<std::string> params(Gate16 gate) const;
  std::string display_name(Gate16 gate) const;
  std::size_t size() const;

  template <class F>
  auto with_matrix(Gate16 gate, F&& f) const {
    std::shared_lock lock(mutex_);
    return f(static_cast<const GateMatrix&>(entry(gate).matrix));
  }

 private:
  // The caller holds the lock.
  const GateData& entry(Gate16 gate) const;
  GateData& entry(Gate16 gate);

  mutable std::shared_mutex mutex_;
  std::vector<GateData> entries_;
  std::size_t capacity_;
  // Adjoint handles once known, read without the lock: circuits are
  // inverted and identities checked on every worker in the prover's inner
  // loop. Entry i is the adjoint's handle plus one, 0 while unknown.
  std::unique_ptr<std::atomic<std::uint32_t>[]> known_adjoints_;
};

// The process-wide gate table, built with the built-in gates by whichever
// thread uses it first, and kept until the process ends.
GateTable& INSTRUCTION_SET();

template <class F>
auto Gate16::matrix(F&& f) const {
  return INSTRUCTION_SET().with_matrix(*this, std::forward<F>(f));
}

}  // namespace morvane

// The display text of a gate is its display name.
template <>
struct fmt::formatter<morvane::Gate16> : fmt::formatter<std::string_view> {
  auto format(morvane::Gate16 g, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(g.display(), ctx);
  }
};
