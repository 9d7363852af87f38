#pragma once
// Reading the plain Python values that the mapping forms are made of: a
// record is a mapping with str keys, a fixed-size value a sequence of exactly
// that many items, a list a sequence (or a set, in iteration order). The
// messages are those of the mapping forms: TypeError "unexpected type: ..."
// for a value of the wrong kind, TypeError "dict keys must have type str",
// ValueError for a sequence of the wrong length, and Exception for a field
// that is missing or given twice. An error that the interpreter raises while
// a value is read passes unchanged.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morvane::binding {

namespace py = pybind11;

// TypeError "unexpected type: '<type>' object cannot be converted to '<to>'".
[[noreturn]] void raise_unexpected_type(py::handle obj, const char* to);
// Exception "missing field `<name>`" and "duplicate field `<name>`".
[[noreturn]] void raise_missing_field(const char* name);
[[noreturn]] void raise_duplicate_field(const char* name);

// The keys and values of a mapping as two lists in the mapping's own order,
// walked pairwise by the record readers. A value that is not a mapping is
// the unexpected-type TypeError naming Mapping.
class MappingFields {
 public:
  explicit MappingFields(py::handle obj);

  std::size_t size() const { return size_; }
  // Key i as text; a key that is not a str is TypeError "dict keys must
  // have type str". The text lives as long as this object.
  std::string_view key(std::size_t i) const;
  // Value i, looked at only by the fields a reader knows.
  py::object value(std::size_t i) const;

 private:
  py::list keys_;
  py::object values_;
  std::size_t size_ = 0;
};

// A sequence of exactly n items (a str is not one): the unexpected-type
// TypeError naming Sequence, or ValueError "expected tuple of length <n>, got
// length <m>".
std::vector<py::object> fixed_items(py::handle obj, std::size_t n);
// The items of a sequence in order, or of a set or frozenset in iteration
// order; anything else (a str included) is the unexpected-type TypeError
// naming Sequence.
std::vector<py::object> list_items(py::handle obj);

// A str's text; anything else is the unexpected-type TypeError naming
// PyString. The text lives as long as `obj`.
std::string_view text_value(py::handle obj);
// An int (by the index protocol: the interpreter's TypeError otherwise)
// that fits; OverflowError "out of range integral type conversion
// attempted" otherwise.
std::uint8_t u8_value(py::handle obj);
std::uint32_t u32_value(py::handle obj);

}  // namespace morvane::binding
