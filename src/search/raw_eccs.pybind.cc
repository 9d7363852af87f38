// Python class RawECCs: the searches, the raw class map they return before
// simplification, and the map's cross-checks. A map holds the nodes of its
// circuits, so the class holds it by unique pointer and never copies it.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "circ/gate.pybind.h"
#include "circ/instr.pybind.h"
#include "search/raw_eccs.h"

namespace morvane::binding {

namespace {

// Every binding below reads its evaluator argument through this, passing its own parameter name as
// `arg` and "Evaluator" as the expected type name to `to_ref`.
const Evaluator& evaluator_from_py(py::handle obj, const char* arg) {
  return to_ref<Evaluator>(obj, arg, "Evaluator");
}

// (map, [expansions, circuits evaluated, placements filed]).
py::tuple search_result_to_py(SearchResult result) {
  // The three entries of `SearchCounters` become a Python list of ints, in the order of the
  // counters array.
  py::list counters;
  for (std::size_t c : result.counters) counters.append(py::int_(c));
  // The map is moved out of the result into a new heap object, matching the unique-pointer holder
  // of the class; `RawECCs` deletes its copy operations, so its nodes change hands without a copy.
  py::object map = py::cast(std::make_unique<RawECCs>(std::move(result.map)));
  return py::make_tuple(std::move(map), std::move(counters));
}

using InstrSearch = SearchResult (*)(const Evaluator&, std::vector<Instr32>, std::size_t, const SearchOptions&);
using GateSearch = SearchResult (*)(const Evaluator&, std::vector<Gate16>, std::size_t, const SearchOptions&);

// Arguments are converted in signature order, before anything runs.
auto instr_search(InstrSearch run) {
  return [run](py::handle evaluator, py::handle instrs, py::handle max_size) {
    const Evaluator& e = evaluator_from_py(evaluator, "evaluator");
    std::vector<Instr32> is = instrs_from_py(instrs, "instrs");
    const std::size_t size = to_usize(max_size, "max_size");
    // The options are always the defaults here: progress lines go to file descriptor 1 and a batch
    // of 0 lets the search pick its round size, so Python cannot change either.
    return search_result_to_py(run(e, std::move(is), size, SearchOptions{}));
  };
}

// The same wrapper for the gate-set searches; the gates become instructions inside `run`, where a
// gate of other than one or two qubits is fatal.
auto gate_search(GateSearch run) {
  return [run](py::handle evaluator, py::handle gates, py::handle max_size) {
    const Evaluator& e = evaluator_from_py(evaluator, "evaluator");
    std::vector<Gate16> gs = gates_from_py(gates, "gates");
    const std::size_t size = to_usize(max_size, "max_size");
    return search_result_to_py(run(e, std::move(gs), size, SearchOptions{}));
  };
}

}  // namespace

py::object register_RawECCs(py::module_& m) {
  ClassOptions options;
  // The unique-pointer holder fits a map that only moves; `py::is_final` keeps Python code from
  // subclassing it.
  py::class_<RawECCs, std::unique_ptr<RawECCs>> cls(
      m, "RawECCs",
      doc("RawECCs(evaluator)",
          "Mutable ECC map keyed by evaluator hash.\n"
          "\n"
          "This is the direct output of the search algorithm before final simplification.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameter.
  cls.def(py::init([](py::handle evaluator) {
            // The new map holds only the empty circuit's class, under the evaluator's initial key,
            // and owns no nodes.
            return std::make_unique<RawECCs>(evaluator_from_py(evaluator, "evaluator"));
          }),
          py::arg("evaluator"), doc("__init__(self, evaluator)", "").c_str());
  // Both instruction searches share `instr_search`, so each returns (map, counters) and converts
  // its arguments in the same order.
  cls.def_static("search_naive", instr_search(&RawECCs::search_naive), py::arg("evaluator"), py::arg("instrs"),
                 py::arg("max_size"),
                 doc("search_naive(evaluator, instrs, max_size)",
                     "Exhaustive baseline search without permutation-based multiplicity reduction.")
                     .c_str());
  cls.def_static("search", instr_search(&RawECCs::search), py::arg("evaluator"), py::arg("instrs"),
                 py::arg("max_size"),
                 doc("search(evaluator, instrs, max_size)",
                     "Optimized search using permutation-equivalent placements per circuit.")
                     .c_str());
  // Bound directly: `simplify` is const and leaves the map as it was, and an interrupt ends it
  // with nothing made.
  cls.def("simplify", &RawECCs::simplify,
          doc("simplify($self)", "Converts raw buckets into sorted, normalized ECCs.").c_str());
  // Instructions are every placement of the gates and of any adjoint not yet listed, sorted by
  // largest qubit; with 3 qubits, a one-qubit gate that is its own adjoint gives 3 instructions,
  // and a two-qubit gate with a distinct adjoint gives 2 × 6 = 12.
  cls.def_static("generate", gate_search(&RawECCs::generate), py::arg("evaluator"), py::arg("gates"),
                 py::arg("max_size"),
                 doc("generate(evaluator, gates, max_size)",
                     "Generates ECCs from a gate set using the optimized search.\n"
                     "\n"
                     "Adjoint gates are added automatically if missing.")
                     .c_str());
  cls.def_static("generate_naive", gate_search(&RawECCs::generate_naive), py::arg("evaluator"),
                 py::arg("gates"), py::arg("max_size"),
                 doc("generate_naive(evaluator, gates, max_size)",
                     "Generates ECCs from a gate set using the naive search.")
                     .c_str());
  cls.def(
      "find_equivalents",
      [](const RawECCs& self, py::handle evaluator, py::handle instrs) -> py::object {
        const Evaluator& e = evaluator_from_py(evaluator, "evaluator");
        const std::vector<Instr32> circuit = instrs_from_py(instrs, "instrs");
        // The vector converts to the span the method takes; the result is empty when the map has
        // no class under the circuit's key.
        std::optional<ECC> found = self.find_equivalents(e, circuit);
        if (!found) return py::none();
        // Otherwise the class, with every member re-framed into the circuit's qubit frames, is
        // moved into a new Python object.
        return py::cast(std::move(*found));
      },
      py::arg("evaluator"), py::arg("instrs"),
      doc("find_equivalents($self, evaluator, instrs)",
          "Python wrapper returning equivalent circuits for a candidate program.")
          .c_str());
  cls.def(
      "compute_next_key",
      [](const RawECCs& self, py::handle evaluator, py::handle current_key, py::handle instr) -> py::object {
        const Evaluator& e = evaluator_from_py(evaluator, "evaluator");
        const std::uint64_t key = to_u64(current_key, "current_key");
        const Instr32 i = instr_from_py(instr, "instr");
        // Empty both when the map holds no class under `current_key` and when the key reached is
        // absent, and both cases give Python `None`.
        const std::optional<std::uint64_t> next = self.compute_next_key(e, key, i);
        if (!next) return py::none();
        return py::int_(*next);
      },
      py::arg("evaluator"), py::arg("current_key"), py::arg("instr"),
      doc("compute_next_key($self, evaluator, current_key, instr)",
          "Computes the next reachable ECC hash after appending one instruction.\n"
          "\n"
          "Returns `None` when the resulting state was not discovered in this map.")
          .c_str());
  cls.def(
      "switch_evaluator",
      [](const RawECCs& self, py::handle new_evaluator) {
        const Evaluator& e = evaluator_from_py(new_evaluator, "new_evaluator");
        // The re-keyed map shares the member lists but holds their nodes itself, so the returned
        // object stays valid after `self` is released; a failure or an interrupt leaves `self`
        // unchanged.
        return std::make_unique<RawECCs>(self.switch_evaluator(e));
      },
      py::arg("new_evaluator"),
      doc("switch_evaluator($self, new_evaluator)",
          "Re-evaluates all stored circuits under a new evaluator.\n"
          "\n"
          "Useful for cross-checking evaluator-independence of discovered classes.")
          .c_str());
  cls.def(
      "check_identity_subset",
      [](const RawECCs& self, py::handle ecc1, py::handle evaluator) {
        // `ecc1` may be `self`; the check only reads both maps, and any failure is fatal.
        const RawECCs& other = to_ref<RawECCs>(ecc1, "ecc1", "RawECCs");
        const Evaluator& e = evaluator_from_py(evaluator, "evaluator");
        self.check_identity_subset(other, e);
      },
      py::arg("ecc1"), py::arg("evaluator"),
      doc("check_identity_subset($self, ecc1, evaluator)",
          "Checks that every identity in `self` is representable in `ecc1`.")
          .c_str());
  // The class object is handed back as a plain `py::object`.
  return cls;
}

}  // namespace morvane::binding
