/*
 * Evaluates a parameter expression by walking the tree that parse_exp builds, with one function
 * per grammar level: expr folds terms, term folds factors, factor chains powers by exponentiation,
 * and power covers numbers, variables, parenthesised expressions, negation and named functions.
 * Every level returns a NumericResult, passes the first error up unchanged and evaluates nothing
 * after it. caculate does the arithmetic for the folds and the named functions.
 */
#include "circ/param/expr.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "circ/param/expr_parser.h"
#include "utils/panic.h"

namespace morvane {

// The operator text is compared case by case; a function uses a alone, and callers pass 0.0 for b.
NumericResult caculate(std::string_view op, double a, double b) {
  if (op == "+") return a + b;
  if (op == "-") return a - b;
  if (op == "*") return a * b;
  if (op == "/") {
    if (b == 0.0) return NumericError{NumericError::Kind::DivisionByZero, {}};
    return a / b;
  }
  if (op == "^") return std::pow(a, b);
  if (op == "ln") return std::log(a);
  if (op == "sin") return std::sin(a);
  if (op == "cos") return std::cos(a);
  if (op == "tan") return std::tan(a);
  if (op == "exp") return std::exp(a);
  if (op == "sqrt") return std::sqrt(a);
  return NumericError{NumericError::Kind::InvalidArgument, std::string(op)};
}

namespace {

// A number as the grammar matches it: digits, optionally a point and more
// digits, never a sign or an exponent. Correctly rounded; a value too large
// for a double is +inf, one too small to be told from zero is 0.
double number_value(std::string_view text) {
  double value = 0.0;
  const std::errc ec = std::from_chars(text.data(), text.data() + text.size(), value).ec;
  // from_chars leaves the value unset when out of range, so the result is read off the digits:
  // four hundred 1s before the point give +inf, while "0." followed by four hundred zeros and a 1
  // has the whole part "0" and gives 0.0.
  if (ec == std::errc::result_out_of_range) {
    // Out of range with a non-zero digit before the point means too large.
    const std::string_view whole = text.substr(0, text.find('.'));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  check(ec == std::errc(), "a matched number always converts");
  return value;
}

NumericResult eval_expr(const Pairs& pairs, const Variables& vars);

NumericResult eval_power(const Pairs& pairs, const Variables& vars) {
  auto it = pairs.begin();
  const Pair p = *it;
  // Only the first child decides the case; only unary_op reads a second child, its argument.
  switch (p.rule()) {
    case Rule::real:
    case Rule::nninteger:
      return number_value(p.text());
    case Rule::id: {
      const auto found = vars.find(p.text());
      if (found == vars.end()) {
        return NumericError{NumericError::Kind::UndefinedVariable, std::string(p.text())};
      }
      return found->second;
    }
    case Rule::exp:
      return eval_expr(p.inner(), vars);
    // A power nested directly in a power is a negation: a value is flipped and an error is passed
    // on.
    case Rule::power: {
      NumericResult r = eval_power(p.inner(), vars);
      if (const double* v = std::get_if<double>(&r)) return -*v;
      return r;
    }
    case Rule::unary_op: {
      const Pair arg = *++it;
      NumericResult r = eval_expr(arg.inner(), vars);
      // The function name is the operator text, and its argument is a whole expression.
      if (const double* v = std::get_if<double>(&r)) return caculate(p.text(), *v, 0.0);
      return r;
    }
    default:
      panic("internal error: entered unreachable code");
  }
}

NumericResult eval_factor(const Pairs& pairs, const Variables& vars) {
  auto it = pairs.begin();
  NumericResult acc = eval_power((*it++).inner(), vars);
  // The items here are consecutive powers with no operator pair between them, so the chain folds
  // from the left: 2^3^2 is (2^3)^2 = 64.
  while (it != pairs.end() && std::holds_alternative<double>(acc)) {
    const NumericResult rhs = eval_power((*it++).inner(), vars);
    if (std::holds_alternative<NumericError>(rhs)) return rhs;
    acc = std::pow(std::get<double>(acc), std::get<double>(rhs));
  }
  return acc;
}

using Level = NumericResult (*)(const Pairs&, const Variables&);

// `operand (operator operand)*` folded from the left with `caculate`, each
// operand evaluated by `level` before its operator is applied.
NumericResult fold_left(const Pairs& pairs, const Variables& vars, Level level) {
  auto it = pairs.begin();
  NumericResult acc = level((*it++).inner(), vars);
  // The pairs alternate operand, operator, operand; acc becomes an error only through caculate, as
  // with 1/0, and that also ends the loop.
  while (it != pairs.end() && std::holds_alternative<double>(acc)) {
    const Pair op = *it++;
    const NumericResult rhs = level((*it++).inner(), vars);
    if (std::holds_alternative<NumericError>(rhs)) return rhs;
    acc = caculate(op.text(), std::get<double>(acc), std::get<double>(rhs));
  }
  return acc;
}

NumericResult eval_term(const Pairs& pairs, const Variables& vars) {
  return fold_left(pairs, vars, eval_factor);
}

NumericResult eval_expr(const Pairs& pairs, const Variables& vars) {
  return fold_left(pairs, vars, eval_term);
}

}  // namespace

NumericResult evaluate(std::string_view expr, const Variables& vars) {
  auto parsed = parse_exp(expr);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return NumericError{NumericError::Kind::ParseError, std::move(*error)};
  }
  const Pairs top = std::get<ParseTree>(parsed).pairs();
  if (top.empty()) return NumericError{NumericError::Kind::ParseError, "Empty expression"};
  // Only the first top-level pair is evaluated.
  return eval_expr((*top.begin()).inner(), vars);
}

NumericResult evaluate_with_pi(std::string_view expr) {
  // Any name other than pi is an UndefinedVariable here.
  const Variables vars{{"pi", 3.141592653589793}};
  return evaluate(expr, vars);
}

}  // namespace morvane
