#pragma once
// Numeric values of gate-parameter expressions: a parameter text such as
// pi/3 or -sqrt(2)/2 evaluated in double precision.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace morvane {

// Why an expression has no value. `text()` is what the user is shown.
struct NumericError {
  enum class Kind { ParseError, DivisionByZero, InvalidArgument, UndefinedVariable };

  Kind kind;
  // ParseError: the rendered parse error; InvalidArgument: the operator;
  // UndefinedVariable: the name; DivisionByZero: empty.
  std::string payload;

  std::string text() const {
    return kind == Kind::DivisionByZero ? std::string("DivisionByZero") : payload;
  }
  friend bool operator==(const NumericError&, const NumericError&) = default;
};

using NumericResult = std::variant<double, NumericError>;

// Values of the names an expression may use.
using Variables = std::map<std::string, double, std::less<>>;

// Applies one operator: a binary one ("+", "-", "*", "/", "^") to a and b,
// or a named function ("ln", "sin", "cos", "tan", "exp", "sqrt") to a alone.
// Dividing by zero (of either sign) is an error; everything else follows
// IEEE arithmetic and the math library (sqrt(-1) is NaN, ln(0) is -inf).
NumericResult caculate(std::string_view op, double a, double b);

// Parses `expr` and evaluates it with `vars`. Text after the longest prefix
// that is an expression is ignored. Evaluation runs left to right and stops
// at the first error.
NumericResult evaluate(std::string_view expr, const Variables& vars);

// `evaluate` with the single variable pi.
NumericResult evaluate_with_pi(std::string_view expr);

}  // namespace morvane
