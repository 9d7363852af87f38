/*
 * Renders an Instruction as text and in debug form, each built from every argument's own text or
 * debug form.
 */
#include "circ/instruction.h"

namespace morvane {

namespace {

std::string debug_list(const std::vector<Argument>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += args[i].debug();
  }
  out += "]";
  return out;
}

}  // namespace

std::string Instruction::to_string() const {
  std::string out = gate.display();
  out += ' ';
  const char* sep = "";
  // One separator spans both lists, so ", " falls between the last quantum and the first classical
  // argument, and an instruction without arguments keeps only the blank.
  for (const auto* list : {&qargs, &cargs}) {
    for (const Argument& a : *list) {
      out += sep;
      out += a.to_string();
      sep = ", ";
    }
  }
  out += ';';
  return out;
}

std::string Instruction::debug() const {
  return fmt::format("Instruction {{ gate: {}, qargs: {}, cargs: {} }}", gate.debug(),
                     debug_list(qargs), debug_list(cargs));
}

}  // namespace morvane
