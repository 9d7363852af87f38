/*
 * Tests expression evaluation: values, precedence, errors and error texts through
 * evaluate_with_pi, plus caculate and evaluate with caller-given variables. Each table-driven test
 * loops its cases through expect_value or error_of. Both helpers add the expression to any failure
 * report. expect_value compares doubles bit for bit. error_of hands back the NumericError, or
 * records a failure when a value came out.
 */
#include "circ/param/expr.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace morvane {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must live in NumericError's
// namespace. Failed EXPECT_EQs on NumericError then print the kind as an integer and the payload
// quoted.
void PrintTo(const NumericError& e, std::ostream* os) {
  *os << "NumericError{" << static_cast<int>(e.kind) << ", \"" << e.payload << "\"}";
}

namespace {

using Kind = NumericError::Kind;
const double kInf = std::numeric_limits<double>::infinity();

// Compares bit for bit, so that -0.0, NaN and the last digit all count.
void expect_value(std::string_view expr, double want) {
  // The trace tags every failure raised in this call, so a failing row of a case table names its
  // expression.
  SCOPED_TRACE(std::string("expression: [") + std::string(expr) + "]");
  const NumericResult r = evaluate_with_pi(expr);
  // ASSERT here returns only from this helper, so the std::get<double> below never sees an error,
  // and the caller's loop goes on to its next case.
  ASSERT_TRUE(std::holds_alternative<double>(r)) << std::get<NumericError>(r).text();
  const double got = std::get<double>(r);
  // Any NaN is accepted, because NaN sign and payload bits are not pinned down by these cases.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    // Comparing bits makes -0.0 differ from 0.0, which EXPECT_EQ on doubles would treat as equal.
    // So "-0" and "-(1-1)" really check the sign bit.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << "got " << got << ", want " << want;
  }
}

NumericError error_of(std::string_view expr) {
  const NumericResult r = evaluate_with_pi(expr);
  if (const double* v = std::get_if<double>(&r)) {
    ADD_FAILURE() << "[" << expr << "] gave " << *v;
    // A default error is returned after the failure is recorded, so the caller's checks run on it
    // rather than reading a missing alternative.
    return {};
  }
  return std::get<NumericError>(r);
}

TEST(Expr, Values) {
  struct Case {
    const char* expr;
    double want;
  };
  // Parsing stops after the longest matching prefix. "05" is 0 because an integer with a leading
  // zero is only "0". "007.25" is 7.25 because a real is tried before an integer. "1e5" is 1
  // because no exponent form exists.
  const Case cases[] = {
      {"pi/3", 1.0471975511965976},
      {"-pi/4", -0.7853981633974483},
      {"pi/-4", -0.7853981633974483},
      {"2^-1", 0.5},
      {"pi", 3.141592653589793},
      // Whitespace before and between elements, around parentheses.
      {" 1 + 2", 3.0},
      {"\t1\n+\r2 ", 3.0},
      {"sin ( pi )", 1.2246467991473532e-16},
      {"sin(pi)", 1.2246467991473532e-16},
      {"cos(0)", 1.0},
      {"tan(0)", 0.0},
      {"exp(1)", std::exp(1.0)},
      {"ln(exp(2))", std::log(std::exp(2.0))},
      {"sqrt(2)", std::sqrt(2.0)},
      {"sqrt(-1)", std::numeric_limits<double>::quiet_NaN()},
      {"ln(0)", -kInf},
      // Trailing text that does not continue the expression is ignored.
      {"2pi", 2.0},
      {"1.5.2", 1.5},
      {"05", 0.0},
      {"1 +", 1.0},
      {"3)", 3.0},
      {"1e5", 1.0},
      {"1+", 1.0},
      {"2^", 2.0},
      {"2*(", 2.0},
      {"1 π", 1.0},
      // Numbers.
      {"1.", 1.0},
      {"0.1", 0.1},
      {"007.25", 7.25},
      {"0", 0.0},
      {"12345678901234567890", 12345678901234567890.0},
      {"0.30000000000000004", 0.30000000000000004},
      // Signs.
      {"1--2", 3.0},
      {"--2", 2.0},
      {"-0", -0.0},
      {"- 1", -1.0},
      {"-(1-1)", -0.0},
      {"2*-3", -6.0},
      // Division: only a zero divisor fails; a NaN divisor divides.
      {"1/sqrt(-1)", std::numeric_limits<double>::quiet_NaN()},
      {"0/1", 0.0},
      {"-1/0.5", -2.0},
      {"(1/2)^1024", std::ldexp(1.0, -1024)},
      {"2^1024", kInf},
  };
  for (const Case& c : cases) expect_value(c.expr, c.want);
}

TEST(Expr, PrecedenceAndAssociativity) {
  struct Case {
    const char* expr;
    double want;
  };
  // Powers fold left: "2^-2^2" is (2^-2)^2 = 0.25^2 = 0.0625. "-2^2" is (-2)^2 = 4 because the
  // sign is part of the power operand.
  const Case cases[] = {
      {"2^3^2", 64.0},  // (2^3)^2: powers fold to the left
      {"-2^2", 4.0},    // the sign binds tighter than ^
      {"2*3+4", 10.0},
      {"2+3*4", 14.0},
      {"8/2/2", 2.0},
      {"8-2-2", 4.0},
      {"2*3^2", 18.0},
      {"2^3*2", 16.0},
      {"18/3^2", 2.0},
      {"1-2*3", -5.0},
      {"(1+2)*3", 9.0},
      {"2^(3^2)", 512.0},
      {"-(2^2)", -4.0},
      {"2^-2^2", 0.0625},  // (2^-2)^2
      {"sin(0)+1", 1.0},
      {"sqrt(4)^3", 8.0},
      {"1 - -1 * 2", 3.0},
      {"4/2*3", 6.0},
  };
  for (const Case& c : cases) expect_value(c.expr, c.want);
}

TEST(Expr, Errors) {
  struct Case {
    const char* expr;
    Kind kind;
    const char* payload;  // checked unless null (parse errors have their own test)
  };
  // "Pi" fails because an identifier must start with a lowercase letter. "sin(1" reports sin as
  // undefined because the function form fails and "sin" then matches as an identifier. In "1/0^y"
  // the divisor 0^y is evaluated first, so y wins. In "1/0*y" the division by zero comes before y
  // is evaluated.
  const Case cases[] = {
      {"Pi", Kind::ParseError, nullptr},
      {".5", Kind::ParseError, nullptr},
      {"", Kind::ParseError, nullptr},
      {"   ", Kind::ParseError, nullptr},
      {"+1", Kind::ParseError, nullptr},
      {"()", Kind::ParseError, nullptr},
      {"e", Kind::UndefinedVariable, "e"},
      {"theta", Kind::UndefinedVariable, "theta"},
      {"pi_2", Kind::UndefinedVariable, "pi_2"},
      {"sin", Kind::UndefinedVariable, "sin"},
      {"sin(", Kind::UndefinedVariable, "sin"},
      {"sin(1", Kind::UndefinedVariable, "sin"},
      {"sinh(1)", Kind::UndefinedVariable, "sinh"},
      {"ln2", Kind::UndefinedVariable, "ln2"},
      {"1/0", Kind::DivisionByZero, ""},
      {"1/(1-1)", Kind::DivisionByZero, ""},
      {"0/0", Kind::DivisionByZero, ""},
      {"1/-0.0", Kind::DivisionByZero, ""},
      {"sqrt(1/0)", Kind::DivisionByZero, ""},
      // The first error from the left wins; a divisor is evaluated before
      // the division is made.
      {"1/0 + x", Kind::DivisionByZero, ""},
      {"x + 1/0", Kind::UndefinedVariable, "x"},
      {"1/0^y", Kind::UndefinedVariable, "y"},
      {"1/0*y", Kind::DivisionByZero, ""},
      {"a^b", Kind::UndefinedVariable, "a"},
      {"2^b", Kind::UndefinedVariable, "b"},
      {"-q", Kind::UndefinedVariable, "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("expression: [") + c.expr + "]");
    const NumericError e = error_of(c.expr);
    EXPECT_EQ(e.kind, c.kind);
    if (c.payload != nullptr) {
      EXPECT_EQ(e.payload, c.payload);
    }
  }
}

TEST(Expr, ErrorTexts) {
  // Division by zero renders as its kind name, the other kinds shown here render as their payload,
  // and a parse error's payload is the full rendered layout.
  EXPECT_EQ((NumericError{Kind::DivisionByZero, ""}.text()), "DivisionByZero");
  EXPECT_EQ((NumericError{Kind::UndefinedVariable, "theta"}.text()), "theta");
  EXPECT_EQ((NumericError{Kind::InvalidArgument, "%"}.text()), "%");
  EXPECT_EQ((NumericError{Kind::ParseError, "Empty expression"}.text()), "Empty expression");
  EXPECT_EQ(error_of(".5").text(),
            " --> 1:1\n"
            "  |\n"
            "1 | .5\n"
            "  | ^---\n"
            "  |\n"
            "  = expected power");
}

// Binary operators use both operands and functions use only the first. An unknown operator, the
// empty string included, gives InvalidArgument with the operator as payload. Both zero signs count
// as a zero divisor, while a NaN divisor divides.
TEST(Expr, Caculate) {
  EXPECT_EQ(std::get<double>(caculate("+", 1, 2)), 3.0);
  EXPECT_EQ(std::get<double>(caculate("-", 1, 2)), -1.0);
  EXPECT_EQ(std::get<double>(caculate("*", 3, 2)), 6.0);
  EXPECT_EQ(std::get<double>(caculate("/", 3, 2)), 1.5);
  EXPECT_EQ(std::get<double>(caculate("^", 2, 10)), 1024.0);
  EXPECT_EQ(std::get<double>(caculate("ln", 1, 5)), 0.0);  // b is ignored by functions
  EXPECT_EQ(std::get<double>(caculate("sin", 0, 5)), 0.0);
  EXPECT_EQ(std::get<double>(caculate("cos", 0, 5)), 1.0);
  EXPECT_EQ(std::get<double>(caculate("tan", 0, 5)), 0.0);
  EXPECT_EQ(std::get<double>(caculate("exp", 0, 5)), 1.0);
  EXPECT_EQ(std::get<double>(caculate("sqrt", 9, 5)), 3.0);
  EXPECT_TRUE(std::isnan(std::get<double>(caculate("/", 1, std::nan("")))));
  EXPECT_EQ(std::get<NumericError>(caculate("/", 1, 0.0)).kind, Kind::DivisionByZero);
  EXPECT_EQ(std::get<NumericError>(caculate("/", 1, -0.0)).kind, Kind::DivisionByZero);
  EXPECT_EQ(std::get<NumericError>(caculate("%", 1, 2)),
            (NumericError{Kind::InvalidArgument, "%"}));
  EXPECT_EQ(std::get<NumericError>(caculate("", 1, 2)), (NumericError{Kind::InvalidArgument, ""}));
}

TEST(Expr, OtherVariables) {
  // Only the given variables exist here: pi is not added, so it is undefined.
  const Variables vars{{"theta", 0.5}, {"x1", 2.0}};
  EXPECT_EQ(std::get<double>(evaluate("theta*x1", vars)), 1.0);
  EXPECT_EQ(std::get<NumericError>(evaluate("pi", vars)),
            (NumericError{Kind::UndefinedVariable, "pi"}));
}

TEST(Expr, NumbersOutOfRange) {
  // Out-of-range numbers round rather than fail. A 401-digit integer becomes infinity. 0.(323
  // zeros)5 is 5e-324, which rounds to the smallest subnormal; a 1 after 400 zeros underflows to
  // 0, so adding 1 gives exactly 1.
  expect_value("1" + std::string(400, '0'), kInf);
  expect_value("1" + std::string(400, '0') + ".5", kInf);
  expect_value("0." + std::string(400, '0') + "1", 0.0);
  // The smallest subnormal is still told from zero.
  expect_value("0." + std::string(323, '0') + "5", std::numeric_limits<double>::denorm_min());
  expect_value("0." + std::string(400, '0') + "1" + "+1", 1.0);
}

TEST(Expr, LongFlatExpression) {
  std::string sum = "0";
  // The chain has 100000 additions at one level. The nesting limit counts only nested powers, so
  // this flat repetition must still parse and sum exactly.
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  expect_value(sum, 100000.0);
}

}  // namespace
}  // namespace morvane
