#include "utils/qreal.h"

#include <charconv>
#include <system_error>

namespace morvane {

std::string format_real(double v, int precision, bool force_sign) {
  if (std::isnan(v)) return "NaN";
  std::string out;
  if (force_sign && !std::signbit(v)) out += '+';
  if (std::isinf(v)) return out + (v < 0 ? "-inf" : "inf");
  // Fixed notation of a double needs at most 309 integer digits plus the
  // fraction; 1100 bytes cover every precision below 768.
  char buf[1100];
  std::to_chars_result r;
  if (precision < 0) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  }
  if (r.ec != std::errc()) return out + "NaN";
  out.append(buf, r.ptr);
  return out;
}

}  // namespace morvane
