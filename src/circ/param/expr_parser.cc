#include "circ/param/expr_parser.h"

#include <algorithm>
#include <tao/pegtl.hpp>

#include "utils/escape_controls.h"

namespace morvane {

std::string_view rule_name(Rule rule) {
  switch (rule) {
    case Rule::real: return "real";
    case Rule::id: return "id";
    case Rule::nninteger: return "nninteger";
    case Rule::exp: return "exp";
    case Rule::term: return "term";
    case Rule::factor: return "factor";
    case Rule::plus: return "plus";
    case Rule::mul: return "mul";
    case Rule::power: return "power";
    case Rule::unary_op: return "unary_op";
    case Rule::WHITESPACE: return "WHITESPACE";
  }
  return "?";
}

namespace expr_grammar {
namespace peg = tao::pegtl;

// Whitespace is silent: it yields no pair and is never reported as expected.
struct WHITESPACE : peg::one<' ', '\t', '\n', '\r'> {};
// Inside the normal (non-atomic) rules any run of whitespace is skipped
// between consecutive elements of a sequence and between repetitions; `skip`
// is spelled out at exactly those places.
struct skip : peg::star<WHITESPACE> {};
// Zero or more R in a normal rule: R, then (skip, R) as long as it matches,
// giving back a failing (skip, R).
template <typename R>
struct repeated : peg::opt<peg::seq<R, peg::star<peg::seq<skip, R>>>> {};

// Atomic rules: no whitespace inside.
struct real : peg::seq<peg::plus<peg::digit>, peg::one<'.'>, peg::star<peg::digit>> {
  static constexpr Rule rule = Rule::real;
};
struct id : peg::seq<peg::range<'a', 'z'>,
                     peg::star<peg::sor<peg::range<'A', 'Z'>, peg::range<'a', 'z'>,
                                        peg::range<'0', '9'>, peg::one<'_'>>>> {
  static constexpr Rule rule = Rule::id;
};
struct nninteger : peg::sor<peg::seq<peg::range<'1', '9'>, peg::star<peg::digit>>, peg::one<'0'>> {
  static constexpr Rule rule = Rule::nninteger;
};

// Normal rules.
struct plus : peg::sor<peg::one<'+'>, peg::one<'-'>> {
  static constexpr Rule rule = Rule::plus;
};
struct mul : peg::sor<peg::one<'*'>, peg::one<'/'>> {
  static constexpr Rule rule = Rule::mul;
};
struct unary_op : peg::sor<peg::string<'s', 'i', 'n'>, peg::string<'c', 'o', 's'>,
                           peg::string<'t', 'a', 'n'>, peg::string<'e', 'x', 'p'>,
                           peg::string<'l', 'n'>, peg::string<'s', 'q', 'r', 't'>> {
  static constexpr Rule rule = Rule::unary_op;
};
struct exp;
struct power
    : peg::sor<real, nninteger, peg::seq<peg::one<'('>, skip, exp, skip, peg::one<')'>>,
               peg::seq<unary_op, skip, peg::one<'('>, skip, exp, skip, peg::one<')'>>,
               peg::seq<peg::one<'-'>, skip, power>, id> {
  static constexpr Rule rule = Rule::power;
};
struct factor : peg::seq<power, skip, repeated<peg::seq<peg::one<'^'>, skip, power>>> {
  static constexpr Rule rule = Rule::factor;
};
struct term : peg::seq<factor, skip, repeated<peg::seq<mul, skip, factor>>> {
  static constexpr Rule rule = Rule::term;
};
struct exp : peg::seq<repeated<WHITESPACE>, skip, term, skip, repeated<peg::seq<plus, skip, term>>> {
  static constexpr Rule rule = Rule::exp;
};

template <typename R>
concept Named = requires { R::rule; };

// Thrown when the nesting limit is passed; ends the parse at once.
struct TooDeep {
  std::size_t pos;
};

// What the parser tracks besides the input position: the pairs matched so
// far, and the rules that failed at the furthest position any rule started.
struct State {
  explicit State(const char* text) : base(text) {}

  const char* base;
  std::vector<PairToken> queue;

  struct Frame {
    std::size_t queue_len;
    std::size_t pos;
    std::size_t attempts_index;
    std::size_t prev_attempts;
  };
  std::vector<Frame> frames;  // one per rule being matched

  std::size_t attempt_pos = 0;
  std::vector<Rule> attempts;
  std::size_t power_depth = 0;

  std::size_t attempts_at(std::size_t pos) const {
    return pos == attempt_pos ? attempts.size() : 0;
  }

  // Records that `rule`, started at `f.pos`, failed; failures short of the
  // furthest position are dropped. When the rules it tried inside failed at
  // that same position, more than one of them, they are replaced by `rule`
  // itself: the outer name says more than a list of alternatives. A single
  // inner failure is kept, being more precise.
  void track(Rule rule, const Frame& f) {
    const std::size_t curr = attempts_at(f.pos);
    if (curr > f.prev_attempts && curr - f.prev_attempts == 1) return;
    if (f.pos == attempt_pos) attempts.resize(std::min(attempts.size(), f.attempts_index));
    if (f.pos > attempt_pos) {
      attempts.clear();
      attempt_pos = f.pos;
    }
    if (f.pos == attempt_pos) attempts.push_back(rule);
  }
};

// Every rule records the pair count at its start and drops the pairs it
// added when it fails, so a failing alternative or a given-back repetition
// leaves no pairs behind. Named rules also add their pair and track failures.
template <typename R>
struct control : peg::normal<R> {
  template <typename ParseInput>
  static void start(const ParseInput& in, State& st) {
    const std::size_t pos = static_cast<std::size_t>(in.current() - st.base);
    State::Frame f{st.queue.size(), pos, 0, 0};
    if constexpr (Named<R>) {
      if constexpr (R::rule == Rule::power) {
        if (++st.power_depth > kMaxExprNesting) throw TooDeep{pos};
      }
      f.attempts_index = pos == st.attempt_pos ? st.attempts.size() : 0;
      f.prev_attempts = st.attempts_at(pos);
      st.queue.push_back(PairToken{R::rule, pos, pos, 0});
    }
    st.frames.push_back(f);
  }

  template <typename ParseInput>
  static void success(const ParseInput& in, State& st) {
    const State::Frame f = st.frames.back();
    st.frames.pop_back();
    if constexpr (Named<R>) {
      if constexpr (R::rule == Rule::power) --st.power_depth;
      PairToken& t = st.queue[f.queue_len];
      t.end = static_cast<std::size_t>(in.current() - st.base);
      t.close = st.queue.size();
    }
  }

  template <typename ParseInput>
  static void failure(const ParseInput&, State& st) {
    const State::Frame f = st.frames.back();
    st.frames.pop_back();
    st.queue.resize(f.queue_len);
    if constexpr (Named<R>) {
      if constexpr (R::rule == Rule::power) --st.power_depth;
      st.track(R::rule, f);
    }
  }
};

}  // namespace expr_grammar

std::variant<ParseTree, std::string> parse_exp(std::string_view text) {
  namespace peg = tao::pegtl;
  peg::memory_input<peg::tracking_mode::lazy> in(text.data(), text.size(), "");
  expr_grammar::State st(text.data());
  try {
    if (peg::parse<expr_grammar::exp, peg::nothing, expr_grammar::control>(in, st)) {
      return ParseTree(text, std::move(st.queue));
    }
  } catch (const expr_grammar::TooDeep& e) {
    return render_parse_error(text, e.pos, "expression nested too deeply");
  }
  std::vector<Rule> expected = std::move(st.attempts);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  return render_parse_error(text, st.attempt_pos, expected_message(expected));
}

std::string expected_message(std::span<const Rule> rules) {
  std::string out = "expected ";
  if (rules.size() == 2) {
    out.append(rule_name(rules[0])).append(" or ").append(rule_name(rules[1]));
    return out;
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out.append(i + 1 == rules.size() ? ", or " : ", ");
    out.append(rule_name(rules[i]));
  }
  return out;
}

namespace {
// A byte that continues a UTF-8 sequence; columns count characters.
bool continues_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string render_parse_error(std::string_view text, std::size_t pos, std::string_view message) {
  pos = std::min(pos, text.size());
  // Line and column (both from 1): "\r\n" and "\n" end a line, a lone "\r"
  // is a column like any other character.
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < pos;) {
    if (text[i] == '\r' && i + 1 < pos && text[i + 1] == '\n') {
      ++line, col = 1, i += 2;
    } else if (text[i] == '\n') {
      ++line, col = 1, ++i;
    } else {
      if (!continues_char(text[i])) ++col;
      ++i;
    }
  }

  // The offending line, shown without its line breaks (the failure position
  // never sits on one: every rule starts after skipped whitespace).
  const std::size_t before = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t nl = text.find('\n', pos);
  const std::size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string shown;
  for (char c : text.substr(start, stop - start)) {
    if (c != '\r' && c != '\n') shown.push_back(c);
  }

  // The marker: one blank per character before the column, tabs kept so
  // that the marker lines up under tabbed text.
  std::string marker;
  std::size_t chars = 0;
  for (char c : shown) {
    if (continues_char(c)) continue;
    if (chars == col - 1) break;
    marker.push_back(c == '\t' ? '\t' : ' ');
    ++chars;
  }
  marker += "^---";

  // Shown with its control characters escaped, but for tabs, which the
  // marker follows. The characters before the failure position are tokens
  // and whitespace, so the marker lines up under the escaped line too.
  std::string escaped;
  for (std::size_t from = 0;;) {
    const std::size_t tab = shown.find('\t', from);
    escaped += escape_controls(std::string_view(shown).substr(from, tab - from));
    if (tab == std::string::npos) break;
    escaped += '\t';
    from = tab + 1;
  }

  const std::string line_no = std::to_string(line);
  const std::string pad(line_no.size(), ' ');
  std::string out;
  out.append(pad).append("--> ").append(line_no).append(":").append(std::to_string(col));
  out.append("\n").append(pad).append(" |\n");
  out.append(line_no).append(" | ").append(escaped).append("\n");
  out.append(pad).append(" | ").append(marker).append("\n");
  out.append(pad).append(" |\n");
  out.append(pad).append(" = ").append(message);
  return out;
}

}  // namespace morvane
