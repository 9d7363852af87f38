// Python class IdentityProver: built from classes, extended, queried, asked
// for proofs, stored. It has no constructor; instances come from
// `build_from_eccs` and `from_postcard`.
#include "identity/eccprove.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "binding/binding.pybind.h"
#include "binding/borrow.pybind.h"
#include "binding/classes.pybind.h"
#include "utils/interrupt.h"

namespace morvane::binding {

namespace {

// The Python object: the prover and who is using it.
struct ProverObject {
  // The prover is held by value. Methods that only read it take a BorrowFlag::Shared on `borrow`
  // for the whole call, and `add_identity` and `add_identity_search`, which can append to `assume`
  // and `proved`, take a BorrowFlag::Exclusive.
  IdentityProver prover;
  BorrowFlag borrow;
};

// Returns a reference into the Python argument, not a copy, so it is valid only while that object
// lives. `par_apply_rules` uses it directly, while `search_args` copies it because the searches
// take their identity by value.
const IdentityCirc& identity_arg(py::handle obj) { return to_ref<IdentityCirc>(obj, "identity", "IdentityCirc"); }

// Builds a Python set from the visited identities, in the IdentitySet's iteration order.
py::set to_py_set(const IdentitySet& ids) {
  py::set out;
  std::size_t made = 0;
  for (const IdentityCirc& id : ids) {
    // `made` starts at 0, so the first element is checked too. Later checks fall on every
    // kConversionRound-th element (0, k, 2k, … for a round of k), so a large visited set can be
    // abandoned by Ctrl-C partway through conversion.
    if (made++ % kConversionRound == 0) check_interrupt();
    out.add(py::cast(id));
  }
  return out;
}

// An empty optional, meaning the identity was derivable, becomes None. Otherwise the identity the
// search gave up on, either the given one or a shorter one reached from it, is moved into a new
// Python object.
py::object optional_to_py(std::optional<IdentityCirc> id) {
  if (!id) return py::none();
  return py::cast(std::move(*id));
}

// The three arguments of a search, converted in signature order.
struct SearchArgs {
  IdentityCirc identity;
  std::size_t additional_size;
  std::size_t count_limit;
};

// The arguments are converted one after another in signature order. A bad `identity` is therefore
// reported before a bad `additional_size`, which is reported before a bad `count_limit`.
SearchArgs search_args(py::handle identity, py::handle additional_size, py::handle count_limit) {
  IdentityCirc id = identity_arg(identity);
  const std::size_t a = to_usize(additional_size, "additional_size");
  const std::size_t c = to_usize(count_limit, "count_limit");
  return {std::move(id), a, c};
}

}  // namespace

py::object register_IdentityProver(py::module_& m) {
  ClassOptions options;
  py::class_<ProverObject> cls(m, "IdentityProver",
                               "Rule-based prover for circuit identities.\n\n"
                               "The prover is built from ECCs, extracts assumed rules, and can then:\n"
                               "- check whether a target identity is derivable,\n"
                               "- produce visited states for diagnostics,\n"
                               "- export explicit proof traces.",
                               py::is_final());
  cls.def_static(
      "build_from_eccs",
      [](py::handle eccs) {
        // `build_from_eccs` takes its ECCs by value and consumes them. Copying out of the borrowed
        // reference leaves the caller's Python ECCs object as it was.
        ECCs copy = to_ref<ECCs>(eccs, "eccs", "ECCs");
        // The new object starts with a default BorrowFlag, so no guard is taken here.
        return ProverObject{IdentityProver::build_from_eccs(std::move(copy)), {}};
      },
      py::arg("eccs"), doc("build_from_eccs(eccs)", "Python entrypoint: builds a prover from generated ECCs.").c_str());
  cls.def(
      "par_apply_rules",
      [](ProverObject& self, py::handle identity, py::handle additional_size) {
        BorrowFlag::Shared use(self.borrow);
        const IdentityCirc& id = identity_arg(identity);
        const std::size_t a = to_usize(additional_size, "additional_size");
        py::list out;
        // Results are moved into the list in the order `par_apply_rules` produces them, cut by cut
        // and rule by rule. A list, unlike a set, keeps that order and the duplicates.
        for (IdentityCirc& r : self.prover.par_apply_rules(id, a)) out.append(py::cast(std::move(r)));
        return out;
      },
      py::arg("identity"), py::arg("additional_size"),
      doc("par_apply_rules($self, identity, additional_size)",
          "Applies one round of parallel rule rewriting bounded by `additional_size`.")
          .c_str());
  cls.def(
      "add_identity",
      [](ProverObject& self, py::handle identity, py::handle additional_size, py::handle count_limit) {
        BorrowFlag::Exclusive use(self.borrow);
        // The structured binding takes the converted identity by value, so it can be moved into
        // the search.
        auto [id, a, c] = search_args(identity, additional_size, count_limit);
        return self.prover.add_identity(std::move(id), a, c);
      },
      py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"),
      doc("add_identity($self, identity, additional_size, count_limit)",
          "Inserts one identity into the prover, deriving it when possible.\n\n"
          "Returns `true` when this identity must be kept as an assumption.")
          .c_str());
  cls.def(
      "add_identity_search",
      [](ProverObject& self, py::handle identity, py::handle additional_size, py::handle count_limit) {
        BorrowFlag::Exclusive use(self.borrow);
        auto [id, a, c] = search_args(identity, additional_size, count_limit);
        // The search's bool is true when it gave up; in that case it has already appended the
        // identity to `assume`.
        auto [visited, assumed] = self.prover.add_identity_search(std::move(id), a, c);
        return py::make_tuple(to_py_set(visited), assumed);
      },
      py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"),
      doc("add_identity_search($self, identity, additional_size, count_limit)",
          "Internal bounded search used by [`Self::add_identity`].\n\n"
          "Returns `(visited, assumed)`, where `assumed` is `true` when the identity could not be derived "
          "within `count_limit`.")
          .c_str());
  cls.def(
      "prove_identity",
      [](ProverObject& self, py::handle identity, py::handle additional_size, py::handle count_limit) {
        BorrowFlag::Shared use(self.borrow);
        auto [id, a, c] = search_args(identity, additional_size, count_limit);
        // None means derivable within the limits. Any other result is the identity on which the
        // search gave up.
        return optional_to_py(self.prover.prove_identity(std::move(id), a, c));
      },
      py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"),
      doc("prove_identity($self, identity, additional_size, count_limit)",
          "Attempts to prove one identity.\n\n"
          "Returns `None` if proved, or `Some(identity)` if the search exceeded limits.")
          .c_str());
  cls.def(
      "prove_identity_with_visited",
      [](ProverObject& self, py::handle identity, py::handle additional_size, py::handle count_limit) {
        BorrowFlag::Shared use(self.borrow);
        auto [id, a, c] = search_args(identity, additional_size, count_limit);
        auto [answer, visited] = self.prover.prove_identity_with_visited(std::move(id), a, c);
        return py::make_tuple(optional_to_py(std::move(answer)), to_py_set(visited));
      },
      py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"),
      doc("prove_identity_with_visited($self, identity, additional_size, count_limit)",
          "Same as [`Self::prove_identity`] but also returns visited identities.")
          .c_str());
  cls.def(
      "export_proof",
      [](ProverObject& self, py::handle identity, py::handle additional_size, py::handle count_limit) {
        BorrowFlag::Shared use(self.borrow);
        auto [id, a, c] = search_args(identity, additional_size, count_limit);
        std::optional<Proof> proof = self.prover.export_proof(std::move(id), a, c);
        // Wrapping None in py::object gives both return statements the same type, which the
        // lambda's deduced return type requires.
        if (!proof) return py::object(py::none());
        return py::cast(std::move(*proof));
      },
      py::arg("identity"), py::arg("additional_size"), py::arg("count_limit"),
      doc("export_proof($self, identity, additional_size, count_limit)",
          "Exports a proof DAG when `identity` is derivable under the given limits.")
          .c_str());
  cls.def(
      "get_assumed",
      [](ProverObject& self) {
        BorrowFlag::Shared use(self.borrow);
        py::list out;
        // Each assumed identity is converted in turn, so the list is in `assume` order, the order
        // in which identities were given up on.
        for (const IdentityCirc& id : self.prover.assume) out.append(py::cast(id));
        return out;
      },
      doc("get_assumed($self)", "Returns current assumptions as a cloned list (Python helper).").c_str());
  cls.def_static(
      "from_postcard",
      [](py::handle filepath) {
        // No borrow is taken because the prover is created here and belongs to no Python object
        // yet.
        return ProverObject{IdentityProver::from_postcard(to_str(filepath, "filepath")), {}};
      },
      py::arg("filepath"), doc("from_postcard(filepath)", "Loads a prover from postcard serialization.").c_str());
  cls.def(
      "dump_postcard",
      [](ProverObject& self, py::handle filepath) {
        // Writing the prover file only reads the prover, so the guard is shared.
        BorrowFlag::Shared use(self.borrow);
        self.prover.dump_postcard(to_str(filepath, "filepath"));
      },
      py::arg("filepath"), doc("dump_postcard($self, filepath)", "Stores a prover as postcard serialization.").c_str());
  // `without_constructor` is applied after all the methods are defined. The class object is
  // returned as a py::object for the caller's registration.
  without_constructor(cls);
  return cls;
}

}  // namespace morvane::binding
