/*
 * Converts Permut32 to and from Python: a tuple of entries checked by from_iter, or a {"raw":
 * word} mapping passed through unchanged.
 */
#include "groups/permutation.pybind.h"

#include "binding/binding.pybind.h"
#include "binding/mapping.pybind.h"

namespace morvane::binding {

py::tuple perm_to_py(Permut32 p) {
  py::tuple out(p.len());
  std::size_t i = 0;
  // iter() stops at len(), so the tuple never shows leftover slots.
  for (std::uint8_t v : p.iter()) out[i++] = py::int_(v);
  return out;
}

Permut32 perm_from_py(py::handle obj, const char* arg) {
  return Permut32::from_iter(to_vec<std::uint8_t>(obj, arg, to_u8));
}

py::dict perm_to_mapping(Permut32 p) {
  py::dict out;
  out["raw"] = py::int_(p.raw);
  return out;
}

Permut32 perm_from_mapping(py::handle obj) {
  const MappingFields fields(obj);
  bool seen = false;
  Permut32 p;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields.key(i) != "raw") continue;
    // The error is raised on the second "raw" key, before its value is read.
    if (seen) raise_duplicate_field("raw");
    p.raw = u32_value(fields.value(i));
    seen = true;
  }
  if (!seen) raise_missing_field("raw");
  return p;
}

}  // namespace morvane::binding
