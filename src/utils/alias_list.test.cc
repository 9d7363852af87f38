#include "utils/alias_list.h"

#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <vector>

namespace morvane {
namespace {

using List = AliasList<std::string>;

static_assert(std::ranges::forward_range<List>);
static_assert(sizeof(List) == sizeof(void*), "a list value is one pointer");

std::vector<std::string> strings(const List& l) { return l.to_vec(); }

TEST(AliasList, NilIsEmpty) {
  List nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(nil.node(), nullptr);
  EXPECT_EQ(nil.begin(), nil.end());
  EXPECT_TRUE(nil.to_vec().empty());
  EXPECT_TRUE(nil.to_ref_vec().empty());
  nil.free_head();  // nothing to free
  EXPECT_TRUE(nil.is_nil());
}

TEST(AliasList, IteratesNewestFirst) {
  List a = List::cons("a", List());
  List b = List::cons("b", a);
  List c = List::cons("c", b);
  std::vector<std::string> seen;
  for (const auto& x : c) seen.push_back(x);
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(strings(c), seen);

  const auto refs = c.to_ref_vec();
  ASSERT_EQ(refs.size(), 3u);
  // References point into the nodes themselves.
  EXPECT_EQ(&refs[0].get(), &c.node()->head);
  EXPECT_EQ(&refs[1].get(), &b.node()->head);
  EXPECT_EQ(&refs[2].get(), &a.node()->head);

  c.free_head();
  b.free_head();
  a.free_head();
}

TEST(AliasList, CopiesAndExtensionsShareNodes) {
  List root = List::cons("x", List());
  List copy = root;
  EXPECT_EQ(copy.node(), root.node());

  List left = List::cons("l", root);
  List right = List::cons("r", root);
  EXPECT_EQ(left.node()->tail.node(), root.node());
  EXPECT_EQ(right.node()->tail.node(), root.node());
  EXPECT_NE(left.node(), right.node());

  // Freeing one extension frees its own node only: the shared tail and the
  // sibling stay intact (the sanitizer build catches any stray free or read).
  left.free_head();
  EXPECT_TRUE(left.is_nil());
  EXPECT_EQ(strings(right), (std::vector<std::string>{"r", "x"}));
  EXPECT_EQ(strings(copy), (std::vector<std::string>{"x"}));

  right.free_head();
  root.free_head();
}

TEST(AliasList, ASharedNodeIsFreedWithItsLastHold) {
  List maker = List::cons("x", List());
  List other = maker;
  EXPECT_EQ(maker.node()->holds.load(), 1u);
  other.share_head();
  EXPECT_EQ(maker.node()->holds.load(), 2u);
  // The maker lets go first: the node lives on for the other holder (the
  // sanitizer build catches a read after an early free, or a second free).
  maker.free_head();
  EXPECT_TRUE(maker.is_nil());
  EXPECT_EQ(strings(other), (std::vector<std::string>{"x"}));
  EXPECT_EQ(other.node()->holds.load(), 1u);
  other.free_head();

  // Holds on the empty list are nothing.
  List nil;
  nil.share_head();
  nil.free_head();
  EXPECT_TRUE(nil.is_nil());
}

TEST(AliasList, LongChainCollectsInOrder) {
  // Collecting grows past the initial room of four.
  AliasList<int> l;
  std::vector<AliasList<int>> owned;
  for (int i = 0; i < 10; ++i) {
    l = AliasList<int>::cons(i, l);
    owned.push_back(l);
  }
  EXPECT_EQ(l.to_vec(), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  for (auto& node : owned) node.free_head();
}

}  // namespace
}  // namespace morvane
