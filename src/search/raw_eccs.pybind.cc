// Python class RawECCs: the searches, and the raw class map they return
// before simplification. A map owns the nodes of its circuits, so the class
// holds it by unique pointer and never copies it.
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "circ/gate.pybind.h"
#include "circ/instr.pybind.h"
#include "search/raw_eccs.h"

namespace morvane::binding {

namespace {

const Evaluator& evaluator_from_py(py::handle obj, const char* arg) {
  return to_ref<Evaluator>(obj, arg, "Evaluator");
}

// (map, [expansions, circuits evaluated, placements filed]).
py::tuple search_result_to_py(SearchResult result) {
  py::list counters;
  for (std::size_t c : result.counters) counters.append(py::int_(c));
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
    return search_result_to_py(run(e, std::move(is), size, SearchOptions{}));
  };
}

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
            return std::make_unique<RawECCs>(evaluator_from_py(evaluator, "evaluator"));
          }),
          py::arg("evaluator"), doc("__init__(self, evaluator)", "").c_str());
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
  cls.def("simplify", &RawECCs::simplify,
          doc("simplify($self)", "Converts raw buckets into sorted, normalized ECCs.").c_str());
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
  return cls;
}

}  // namespace morvane::binding
