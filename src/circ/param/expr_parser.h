#pragma once
// The parser of gate-parameter expressions (such as pi/3 or -sqrt(2)^2).
//
// A successful parse yields a tree of pairs: one pair per matched rule,
// holding its span of the text and the pairs of the rules it matched inside.
// A failed parse yields the rendered error text, which names the rules that
// could have matched at the furthest position the parser reached.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane {

// The grammar's rules. Their order is the order in which a parse error lists
// the expected rules; their names appear in that list.
enum class Rule : std::uint8_t {
  real,
  id,
  nninteger,
  exp,
  term,
  factor,
  plus,
  mul,
  power,
  unary_op,
  WHITESPACE,
};

std::string_view rule_name(Rule rule);

// One matched rule in a flat pre-order list: its inner pairs are the tokens
// after it up to (not including) `close`.
struct PairToken {
  Rule rule;
  std::size_t begin;  // byte offsets into the parsed text
  std::size_t end;
  std::size_t close;
};

class Pairs;

// A view of one matched rule; valid as long as the parse tree it came from.
class Pair {
 public:
  Pair(std::span<const PairToken> tokens, std::string_view input, std::size_t index)
      : tokens_(tokens), input_(input), index_(index) {}

  Rule rule() const { return tokens_[index_].rule; }
  std::string_view text() const {
    const PairToken& t = tokens_[index_];
    return input_.substr(t.begin, t.end - t.begin);
  }
  Pairs inner() const;

 private:
  friend class Pairs;
  std::span<const PairToken> tokens_;
  std::string_view input_;
  std::size_t index_;
};

// The consecutive sibling pairs of one level of the tree, in text order.
class Pairs {
 public:
  class iterator {
   public:
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(std::span<const PairToken> tokens, std::string_view input, std::size_t index)
        : tokens_(tokens), input_(input), index_(index) {}

    Pair operator*() const { return Pair(tokens_, input_, index_); }
    iterator& operator++() {
      index_ = tokens_[index_].close;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    std::span<const PairToken> tokens_;
    std::string_view input_;
    std::size_t index_ = 0;
  };

  Pairs(std::span<const PairToken> tokens, std::string_view input, std::size_t first,
        std::size_t last)
      : tokens_(tokens), input_(input), first_(first), last_(last) {}

  iterator begin() const { return iterator(tokens_, input_, first_); }
  iterator end() const { return iterator(tokens_, input_, last_); }
  bool empty() const { return first_ == last_; }

 private:
  std::span<const PairToken> tokens_;
  std::string_view input_;
  std::size_t first_;
  std::size_t last_;
};

inline Pairs Pair::inner() const {
  return Pairs(tokens_, input_, index_ + 1, tokens_[index_].close);
}

// The result of a successful parse. It refers to the parsed text, which must
// outlive it.
class ParseTree {
 public:
  ParseTree(std::string_view input, std::vector<PairToken> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // The pairs of the top level (for the rule `exp`, the one `exp` pair).
  Pairs pairs() const { return Pairs(tokens_, input_, 0, tokens_.size()); }

 private:
  std::string_view input_;
  std::vector<PairToken> tokens_;
};

// Deeper nesting than this (parentheses, signs and functions inside one
// another) is refused, so that a hostile text cannot exhaust the stack.
inline constexpr std::size_t kMaxExprNesting = 256;

// Parses a prefix of `text` with the rule `exp`; text after the longest
// matching prefix is ignored. Returns the tree, or the rendered parse error.
std::variant<ParseTree, std::string> parse_exp(std::string_view text);

// "expected a", "expected a or b", "expected a, b, or c".
std::string expected_message(std::span<const Rule> rules);

// The text of a parse error at byte offset `pos` of `text`: the line and
// column, the offending line (control characters but tabs escaped) with a
// marker under the position, and `message`.
std::string render_parse_error(std::string_view text, std::size_t pos, std::string_view message);

}  // namespace morvane
