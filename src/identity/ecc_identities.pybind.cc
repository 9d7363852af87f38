/*
 * Registers `ECCs.to_identity_circuits` on the already registered `ECCs` class. The identities are
 * worked out in C++, then turned into a Python list of (identity, inverse_first, member) tuples.
 */
#include "identity/ecc_identities.pybind.h"

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "binding/binding.pybind.h"
#include "identity/ecc_identities.h"
#include "utils/interrupt.h"

namespace morvane::binding {

void def_to_identity_circuits() {
  ClassOptions options;
  // Wraps the existing type object, so the method is added to that class rather than to a new one.
  auto cls = py::reinterpret_borrow<py::class_<ECCs>>(py::type::of<ECCs>());
  cls.def(
      "to_identity_circuits",
      [](const ECCs& self) {
        py::list out;
        std::vector<EccIdentity> identities = to_identity_circuits(self);
        for (std::size_t i = 0; i < identities.size(); ++i) {
          // Millions of Python objects take seconds to make.
          if (i % kConversionRound == 0) check_interrupt();
          EccIdentity& e = identities[i];
          out.append(py::make_tuple(py::cast(std::move(e.identity)), py::cast(std::move(e.inverse_first)),
                                    py::cast(std::move(e.member))));
        }
        return out;
      },
      doc("to_identity_circuits($self)", "Converts classes into canonical identities plus witness circuit pairs.")
          .c_str());
  // The class was finished when it was registered.
  finish_methods(cls);
}

}  // namespace morvane::binding
