#include "utils/fmt_join.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <vector>

#include "utils/alias_list.h"

namespace morvane {
namespace {

using Strings = std::vector<std::string>;

TEST(FmtJoin, Separators) {
  const struct {
    Strings items;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{"x"}, "x"},
      {{"x", "y"}, "x, y"},
      {{"x", "y", "z"}, "x, y, z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", fjoin(c.items, ", ")), c.expected);
  }
}

TEST(FmtJoin, OptBracesOnlyAroundItems) {
  const Strings pi3{"pi/3"};
  const Strings none;
  const Strings two{"a", "b"};
  EXPECT_EQ(fmt::format("rz{}", fjoin_opt_braces(pi3, ", ", "(", ")")), "rz(pi/3)");
  EXPECT_EQ(fmt::format("h{}", fjoin_opt_braces(none, ", ", "(", ")")), "h");
  EXPECT_EQ(fmt::format("u{}", fjoin_opt_braces(two, ", ", "(", ")")), "u(a, b)");
}

TEST(FmtJoin, ItemsUseTheirOwnTextForm) {
  const std::vector<int> ints{1, -2, 30};
  EXPECT_EQ(fmt::format("[{}]", fjoin(ints, " ")), "[1 -2 30]");
  // A view computed on the fly (e.g. items relabelled by the caller), and a
  // temporary container that the join keeps alive.
  EXPECT_EQ(fmt::format("{}", fjoin(ints | std::views::transform([](int x) { return x * 2; }), ",")),
            "2,-4,60");
  EXPECT_EQ(fmt::format("{}", fjoin(std::vector<char>{'a', 'b'}, "")), "ab");
  // Views that can only be walked non-const still format.
  auto odd = ints | std::views::filter([](int x) { return x % 2 != 0; });
  EXPECT_EQ(fmt::format("{}", fjoin(odd, "+")), "1");
}

TEST(FmtJoin, WritingTwiceWritesTheSame) {
  const Strings items{"x", "y"};
  const auto join = fjoin_opt_braces(items, " ", "<", ">");
  EXPECT_EQ(fmt::format("{}", join), "<x y>");
  EXPECT_EQ(fmt::format("{}", join), "<x y>");
}

TEST(FmtJoin, PersistentListOldestFirst) {
  // A shared-prefix list printed in program order: its references, reversed.
  using List = AliasList<std::string>;
  List a = List::cons("h(0)", List());
  List b = List::cons("cx(0, 1)", a);
  const auto refs = b.to_ref_vec();
  EXPECT_EQ(fmt::format("{}", fjoin(refs | std::views::reverse, " ")), "h(0) cx(0, 1)");
  EXPECT_EQ(fmt::format("{}", fjoin(b, " ")), "cx(0, 1) h(0)");
  b.free_head();
  a.free_head();
}

}  // namespace
}  // namespace morvane
