#include "search/quartz.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "circ/swaps.h"
#include "utils/os_error.h"
#include "utils/panic.h"

namespace morvane {

std::vector<std::vector<std::vector<Instr32>>> generate_ecc_with_swap(const ECC& ecc) {
  std::vector<std::vector<std::vector<Instr32>>> frames;
  // Members whose permutation some earlier frame already made the identity:
  // they would only repeat that frame.
  std::vector<bool> covered(ecc.size(), false);
  for (std::size_t i = 0; i < ecc.size(); ++i) {
    if (covered[i]) continue;
    const Permut32 unit = ecc.members[i].second.inv();
    std::vector<std::vector<Instr32>> frame;
    frame.reserve(ecc.size());
    for (std::size_t j = 0; j < ecc.size(); ++j) {
      const auto& [instrs, perm] = ecc.members[j];
      const Permut32 c = unit * perm;
      if (c.is_identity()) covered[j] = true;
      std::vector<Instr32> circuit = instrs;
      append_swaps(c, circuit);
      frame.push_back(std::move(circuit));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

nlohmann::json ecc_to_json(const std::vector<std::vector<Instr32>>& circuits) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& circuit : circuits) {
    unsigned largest = 0;
    nlohmann::json gates = nlohmann::json::array();
    for (Instr32 instr : circuit) {
      nlohmann::json qubits = nlohmann::json::array();
      for (std::uint8_t q : instr.qargs) {
        if (q > largest) largest = q;
        qubits.push_back(fmt::format("Q{}", q));
      }
      gates.push_back(nlohmann::json::array({instr.gate.display(), qubits, qubits}));
    }
    const nlohmann::json shape = nlohmann::json::array({largest + 1, circuit.size()});
    out.push_back(nlohmann::json::array({shape, std::move(gates)}));
  }
  return out;
}

nlohmann::json quartz_document(const ECCs& eccs) {
  nlohmann::json classes = nlohmann::json::object();
  for (std::size_t n = 0; n < eccs.size(); ++n) {
    if (eccs[n].size() < 2) continue;
    const ECC ecc = eccs[n].to_ecc();
    const auto frames = generate_ecc_with_swap(ecc);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      classes[fmt::format("{:x}_{}", n, k)] = ecc_to_json(frames[k]);
    }
  }
  const nlohmann::json header = nlohmann::json::array({nlohmann::json::array({0}), nlohmann::json::array({0})});
  return nlohmann::json::array({header, std::move(classes)});
}

void ECCs::dump_quartz(const std::string& path) const {
  // The whole document exists before the file does: a fatal assertion on a
  // damaged class leaves no file behind.
  std::string text;
  try {
    // Compact, with U+2020 and every other non-ASCII character as raw UTF-8.
    text = quartz_document(*this).dump(-1, ' ', false);
  } catch (const nlohmann::json::exception& e) {
    throw ValueError(std::string("Failed to write JSON: ") + e.what());
  }

  // A NUL would cut the path short and name another file.
  if (path.find('\0') != std::string::npos) {
    throw IoError("Failed to create file: file name contained an unexpected NUL byte");
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw IoError("Failed to create file: " + os_error_text(errno));

  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t k = ::write(fd, data, left);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      const std::string reason = k < 0 ? os_error_text(errno) : "failed to write whole buffer";
      ::close(fd);
      throw ValueError("Failed to write JSON: " + reason);
    }
    data += k;
    left -= static_cast<std::size_t>(k);
  }
  if (::close(fd) != 0) throw ValueError("Failed to write JSON: " + os_error_text(errno));
}

}  // namespace morvane
