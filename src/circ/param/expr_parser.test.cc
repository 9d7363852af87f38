#include "circ/param/expr_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

// The tree as text: rule[inner ...] for rules with inner pairs, rule"text"
// for the others.
std::string show(const Pairs& pairs) {
  std::string out;
  for (const Pair p : pairs) {
    if (!out.empty()) out += ' ';
    out += rule_name(p.rule());
    if (p.inner().empty()) {
      out += '"' + std::string(p.text()) + '"';
    } else {
      out += '[' + show(p.inner()) + ']';
    }
  }
  return out;
}

std::string tree_of(std::string_view text) {
  auto parsed = parse_exp(text);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << "[" << text << "] did not parse:\n" << *error;
    return {};
  }
  return show(std::get<ParseTree>(parsed).pairs());
}

std::string error_of(std::string_view text) {
  auto parsed = parse_exp(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  ADD_FAILURE() << "[" << text << "] parsed";
  return {};
}

TEST(ExprParser, Pairs) {
  EXPECT_EQ(tree_of("1+2"),
            "exp[term[factor[power[nninteger\"1\"]]] plus\"+\" "
            "term[factor[power[nninteger\"2\"]]]]");
  // No pairs for the literals ( ) - ^ or for whitespace; real before nninteger.
  EXPECT_EQ(tree_of(" -( 2.5 ) ^ x"),
            "exp[term[factor[power[power[exp[term[factor[power[real\"2.5\"]]]]]] "
            "power[id\"x\"]]]]");
  EXPECT_EQ(tree_of("sqrt (pi)/3"),
            "exp[term[factor[power[unary_op\"sqrt\" exp[term[factor[power[id\"pi\"]]]]]] "
            "mul\"/\" factor[power[nninteger\"3\"]]]]");
  // Given-back repetitions leave no pairs: the failed "+ (" and "* )".
  EXPECT_EQ(tree_of("7 + ("), "exp[term[factor[power[nninteger\"7\"]]]]");
  EXPECT_EQ(tree_of("7*)"), "exp[term[factor[power[nninteger\"7\"]]]]");
  // A failed alternative leaves no pairs: sin matched as unary_op, then as id.
  EXPECT_EQ(tree_of("sin+1"),
            "exp[term[factor[power[id\"sin\"]]] plus\"+\" term[factor[power[nninteger\"1\"]]]]");
}

TEST(ExprParser, ErrorLayout) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"",
       " --> 1:1\n"
       "  |\n"
       "1 | \n"
       "  | ^---\n"
       "  |\n"
       "  = expected power"},
      {".5",
       " --> 1:1\n"
       "  |\n"
       "1 | .5\n"
       "  | ^---\n"
       "  |\n"
       "  = expected power"},
      {"   ",
       " --> 1:4\n"
       "  |\n"
       "1 |    \n"
       "  |    ^---\n"
       "  |\n"
       "  = expected power"},
      {"Pi",
       " --> 1:1\n"
       "  |\n"
       "1 | Pi\n"
       "  | ^---\n"
       "  |\n"
       "  = expected power"},
      {"-",
       " --> 1:2\n"
       "  |\n"
       "1 | -\n"
       "  |  ^---\n"
       "  |\n"
       "  = expected power"},
      // The furthest failures were the operators after 1; ")" is a literal
      // and is not named.
      {"(1",
       " --> 1:3\n"
       "  |\n"
       "1 | (1\n"
       "  |   ^---\n"
       "  |\n"
       "  = expected plus or mul"},
      {"(1 + ",
       " --> 1:6\n"
       "  |\n"
       "1 | (1 + \n"
       "  |      ^---\n"
       "  |\n"
       "  = expected power"},
      {"\t(",
       " --> 1:3\n"
       "  |\n"
       "1 | \t(\n"
       "  | \t ^---\n"
       "  |\n"
       "  = expected power"},
      {"(\n1 x\n2",
       " --> 2:3\n"
       "  |\n"
       "2 | 1 x\n"
       "  |   ^---\n"
       "  |\n"
       "  = expected plus or mul"},
      {"(\r\n1",
       " --> 2:2\n"
       "  |\n"
       "2 | 1\n"
       "  |  ^---\n"
       "  |\n"
       "  = expected plus or mul"},
      // A lone carriage return is a column but is not shown.
      {"(\r1",
       " --> 1:4\n"
       "  |\n"
       "1 | (1\n"
       "  |   ^---\n"
       "  |\n"
       "  = expected plus or mul"},
      {"(\n\n\n\n\n\n\n\n\n\n",
       "  --> 11:1\n"
       "   |\n"
       "11 | \n"
       "   | ^---\n"
       "   |\n"
       "   = expected power"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text: [") + c.text + "]");
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

TEST(ExprParser, ExpectedList) {
  const Rule one[] = {Rule::power};
  const Rule two[] = {Rule::plus, Rule::mul};
  const Rule three[] = {Rule::real, Rule::nninteger, Rule::id};
  EXPECT_EQ(expected_message(one), "expected power");
  EXPECT_EQ(expected_message(two), "expected plus or mul");
  EXPECT_EQ(expected_message(three), "expected real, nninteger, or id");
}

TEST(ExprParser, ColumnsCountCharacters) {
  EXPECT_EQ(render_parse_error("é€x", 5, "m"),
            " --> 1:3\n"
            "  |\n"
            "1 | é€x\n"
            "  |   ^---\n"
            "  |\n"
            "  = m");
}

// The shown line carries its control characters escaped, so that the whole
// line reaches Python (a NUL would end the message there); tabs stay, for
// the marker to line up under them.
TEST(ExprParser, ControlCharactersAreEscapedInTheShownLine) {
  using namespace std::string_literals;
  EXPECT_EQ(error_of("\t(1\0\x01\x1b\xc2\x85 x"s),
            " --> 1:4\n"
            "  |\n"
            "1 | \t(1\\0\\u{1}\\u{1b}\\u{85} x\n"
            "  | \t  ^---\n"
            "  |\n"
            "  = expected plus or mul");
  EXPECT_EQ(error_of("\0"s),
            " --> 1:1\n"
            "  |\n"
            "1 | \\0\n"
            "  | ^---\n"
            "  |\n"
            "  = expected power");
}

TEST(ExprParser, NestingLimit) {
  const std::size_t n = kMaxExprNesting;
  // n nested powers parse: n - 1 parenthesised ones around the number.
  EXPECT_FALSE(tree_of(std::string(n - 1, '(') + "1" + std::string(n - 1, ')')).empty());
  EXPECT_FALSE(tree_of(std::string(n - 1, '-') + "1").empty());
  const std::string deep = std::string(n, '(') + "1" + std::string(n, ')');
  EXPECT_EQ(error_of(deep), " --> 1:" + std::to_string(n + 1) + "\n  |\n1 | " + deep + "\n  | " +
                                std::string(n, ' ') + "^---\n  |\n  = expression nested too deeply");
  EXPECT_NE(error_of(std::string(n, '-') + "1").find("= expression nested too deeply"),
            std::string::npos);
  // Far deeper text ends the same way instead of exhausting the stack.
  EXPECT_NE(error_of(std::string(1000000, '(')).find("= expression nested too deeply"),
            std::string::npos);
  EXPECT_NE(error_of(std::string(1000000, '-')).find("= expression nested too deeply"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane
