#include "search/quartz.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "circ/swaps.h"
#include "utils/interrupt.h"
#include "utils/os_error.h"
#include "utils/panic.h"
#include "utils/pool.h"

namespace morvane {

std::span<const Instr32> SwapFrames::circuit(std::size_t frame, std::size_t member) const {
  const std::size_t k = frame * nmembers_ + member;
  const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
  return std::span<const Instr32>(instrs_).subspan(begin, ends_[k] - begin);
}

void generate_ecc_with_swap(ClassView ecc, SwapFrames& frames) {
  frames.instrs_.clear();
  frames.ends_.clear();
  frames.nframes_ = 0;
  frames.nmembers_ = ecc.size();
  // Members whose permutation some earlier frame already made the identity:
  // they would only repeat that frame.
  std::vector<bool>& covered = frames.covered_;
  covered.assign(ecc.size(), false);
  std::size_t i = 0;
  for (MemberView opener : ecc) {
    if (!covered[i++]) {
      const Permut32 unit = opener.perm.inv();
      std::size_t j = 0;
      for (MemberView member : ecc) {
        const Permut32 c = unit * member.perm;
        if (c.is_identity()) covered[j] = true;
        ++j;
        frames.instrs_.insert(frames.instrs_.end(), member.instrs.begin(), member.instrs.end());
        append_swaps(c, frames.instrs_);
        frames.ends_.push_back(frames.instrs_.size());
      }
      ++frames.nframes_;
    }
  }
}

QuartzNames::QuartzNames(std::size_t count) {
  texts_.reserve(count);
  ok_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = Gate16(static_cast<std::uint16_t>(i)).display();
    try {
      // Compact, with U+2020 and every other non-ASCII character as raw UTF-8.
      texts_.push_back(nlohmann::json(name).dump(-1, ' ', false));
      ok_.push_back(true);
    } catch (const nlohmann::json::exception& e) {
      texts_.emplace_back(e.what());
      ok_.push_back(false);
      all_ok_ = false;
    }
  }
}

namespace {

void append_number(std::size_t v, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// "Q0","Q1": the used qubits of an instruction as JSON strings.
void append_qubits(Instr32 instr, std::string& out) {
  bool first = true;
  for (std::uint8_t q : instr.qargs) {
    if (!first) out += ',';
    first = false;
    out += "\"Q";
    append_number(q, out);
    out += '"';
  }
}

}  // namespace

void ecc_to_json(const SwapFrames& frames, std::size_t frame, const QuartzNames& names, std::string& out) {
  out += '[';
  for (std::size_t m = 0; m < frames.members(); ++m) {
    if (m != 0) out += ',';
    const std::span<const Instr32> circuit = frames.circuit(frame, m);
    unsigned largest = 0;
    for (Instr32 instr : circuit) {
      for (std::uint8_t q : instr.qargs) largest = std::max<unsigned>(largest, q);
    }
    out += "[[";
    append_number(largest + 1, out);
    out += ',';
    append_number(circuit.size(), out);
    out += "],[";
    for (std::size_t k = 0; k < circuit.size(); ++k) {
      if (k != 0) out += ',';
      out += '[';
      out += names.text(circuit[k].gate);
      out += ",[";
      append_qubits(circuit[k], out);
      out += "],[";
      append_qubits(circuit[k], out);
      out += "]]";
    }
    out += "]]";
  }
  out += ']';
}

namespace {

// Calls f(k) for the frame numbers k = 0..n-1 in the byte order of their
// decimal forms: a number before the numbers that continue its digits (0,
// 1, 10, 11, ..., 2, ...).
template <class F>
void for_each_frame_in_key_order(std::size_t n, const F& f) {
  const auto visit = [&](const auto& self, std::size_t k) -> void {
    f(k);
    for (std::size_t d = 0; d < 10 && k * 10 + d < n; ++d) self(self, k * 10 + d);
  };
  if (n > 0) f(0);
  for (std::size_t d = 1; d < 10 && d < n; ++d) visit(visit, d);
}

// The entries of one class, "key":frame each, in key order; a comma before
// each unless `first`.
void append_class(std::size_t n, ClassView ecc, const QuartzNames& names, SwapFrames& frames, bool first,
                  std::string& out) {
  generate_ecc_with_swap(ecc, frames);
  for_each_frame_in_key_order(frames.size(), [&](std::size_t k) {
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out), "\"{:x}_{}\":", n, k);
    ecc_to_json(frames, k, names, out);
  });
}

// Everything that could fail while a class is turned into text, in the
// order it would: the frames first (permutations of differing or
// impossible lengths), then the gates (a handle no gate has). `known`: the
// handles that surely have a gate.
void check_class(ClassView ecc, std::size_t known, SwapFrames& frames) {
  generate_ecc_with_swap(ecc, frames);
  for (MemberView member : ecc) {
    for (Instr32 i : member.instrs) {
      if (i.gate.id >= known) (void)i.gate.display();
    }
  }
}

// The JSON file, written straight through without a buffer of its own.
class JsonFile {
 public:
  explicit JsonFile(const std::string& path) {
    // A NUL would cut the path short and name another file.
    if (path.find('\0') != std::string::npos) {
      throw IoError("Failed to create file: file name contained an unexpected NUL byte");
    }
    do {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw IoError("Failed to create file: " + os_error_text(errno));
  }
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;
  ~JsonFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t k = ::write(fd_, data, left);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) fail(k < 0 ? os_error_text(errno) : "failed to write whole buffer");
      data += k;
      left -= static_cast<std::size_t>(k);
    }
  }

  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw ValueError("Failed to write JSON: " + os_error_text(errno));
  }

 private:
  // The file is closed first and keeps what was written.
  [[noreturn]] void fail(const std::string& reason) {
    ::close(fd_);
    fd_ = -1;
    throw ValueError("Failed to write JSON: " + reason);
  }

  int fd_ = -1;
};

}  // namespace

void write_quartz_file(const ECCs& eccs, const std::string& path, const QuartzPieces& pieces) {
  // Every fatal assertion that a damaged class can raise is raised before
  // the file exists, class by class in index order: nothing is left behind.
  const std::size_t known = INSTRUCTION_SET().size();
  const std::size_t per_chunk = std::max<std::size_t>(pieces.classes_per_chunk, 1);
  const auto nchunks = [&](std::size_t n) { return (n + per_chunk - 1) / per_chunk; };
  par_for_rounds(nchunks(eccs.size()), pieces.chunks_per_round, [&](std::size_t k) {
    SwapFrames frames;
    for (std::size_t n = k * per_chunk; n < std::min(eccs.size(), (k + 1) * per_chunk); ++n) {
      if (eccs[n].size() >= 2) check_class(eccs[n], known, frames);
    }
  });

  // Every gate in use has a name now; a name without a JSON form fails the
  // write before the file exists, the first one in the document.
  const QuartzNames names(INSTRUCTION_SET().size());
  std::vector<std::size_t> order;
  for_each_in_key_order(eccs.size(), [&](std::size_t n) {
    if (eccs[n].size() >= 2) order.push_back(n);
  });
  if (!names.all_ok()) {
    // The first frame of a class in key order is frame 0, which holds
    // every member.
    SwapFrames frames;
    for (std::size_t n : order) {
      generate_ecc_with_swap(eccs[n], frames);
      for (std::size_t m = 0; m < frames.members(); ++m) {
        for (Instr32 i : frames.circuit(0, m)) {
          if (!names.ok(i.gate)) throw ValueError("Failed to write JSON: " + names.text(i.gate));
        }
      }
    }
  }

  JsonFile file(path);
  file.write("[[[0],[0]],{");
  // An interrupt leaves a file cut short, which is not a JSON document.
  par_make_in_order<std::string>(
      nchunks(order.size()), pieces.chunks_per_round,
      [&](std::size_t k, std::string& out) {
        out.clear();
        SwapFrames frames;
        for (std::size_t i = k * per_chunk; i < std::min(order.size(), (k + 1) * per_chunk); ++i) {
          append_class(order[i], eccs[order[i]], names, frames, i == 0, out);
        }
      },
      [&](const std::string& text) { file.write(text); });
  file.write("}]");
  file.close();
}

void ECCs::dump_quartz(const std::string& path) const { write_quartz_file(*this, path, QuartzPieces{}); }

}  // namespace morvane
