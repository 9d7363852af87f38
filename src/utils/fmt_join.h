#pragma once
// Join display: the items of a range written with their own text form,
// separated by a separator, with optional text before and after.
//
//   fmt::format("{}", fjoin(instrs, " "))                       h(0) cx(0, 1)
//   fmt::format("{}{}", name, fjoin_opt_braces(params, ", ", "(", ")"))
//                                                               rz(pi/3), or rz
//
// A join holds a view of its items (a reference for an lvalue container, the
// container itself for an rvalue), so it can be written any number of times;
// it is meant to be made for one display and discarded.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <ranges>
#include <string_view>
#include <utility>

namespace morvane {

template <std::ranges::view V>
struct FmtJoin {
  // Mutable because formatting sees a const join, while some views (filters,
  // for one) can only be walked through a non-const reference.
  mutable V items;
  std::string_view sep;
  // Written before the first and after the last item, and only when there is
  // at least one item.
  std::string_view start;
  std::string_view end;
};

template <std::ranges::viewable_range R>
  requires std::ranges::input_range<R>
FmtJoin<std::views::all_t<R>> fjoin(R&& items, std::string_view sep) {
  return {std::views::all(std::forward<R>(items)), sep, {}, {}};
}

template <std::ranges::viewable_range R>
  requires std::ranges::input_range<R>
FmtJoin<std::views::all_t<R>> fjoin_opt_braces(R&& items, std::string_view sep,
                                               std::string_view start, std::string_view end) {
  return {std::views::all(std::forward<R>(items)), sep, start, end};
}

namespace detail {
// Collected element references (AliasList::to_ref_vec) print as the element.
template <class X>
const X& join_item(const X& x) { return x; }
template <class X>
const X& join_item(std::reference_wrapper<X> x) { return x.get(); }
}  // namespace detail

}  // namespace morvane

template <class V>
struct fmt::formatter<morvane::FmtJoin<V>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }

  template <class FormatContext>
  auto format(const morvane::FmtJoin<V>& join, FormatContext& ctx) const -> decltype(ctx.out()) {
    auto out = ctx.out();
    auto it = std::ranges::begin(join.items);
    const auto last = std::ranges::end(join.items);
    if (it == last) return out;
    out = std::copy(join.start.begin(), join.start.end(), out);
    out = fmt::format_to(out, "{}", morvane::detail::join_item(*it));
    for (++it; it != last; ++it) {
      out = std::copy(join.sep.begin(), join.sep.end(), out);
      out = fmt::format_to(out, "{}", morvane::detail::join_item(*it));
    }
    return std::copy(join.end.begin(), join.end.end(), out);
  }
};
