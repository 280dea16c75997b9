// The checked copy of an integer column into a column of another width, the
// one pass behind NarrowColumn and the block-wise narrowing of wide_bars.cpp.
#ifndef VOKUTIL_SRC_RECORDS_NARROW_H
#define VOKUTIL_SRC_RECORDS_NARROW_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace KUtil::detail {

// Rows checked between two looks at whether one of them failed: small
// enough to stay in the first-level cache, large enough that the look costs
// nothing beside the copy.
inline constexpr std::size_t kNarrowBlock = 2048;

// Zero when `value` fits To, in forms that compilers vectorise: for 64-bit
// values the bits beyond To's span (x86's baseline has no 64-bit vector
// compare), for narrower ones a compare against each bound From can pass.
template <typename To, typename From>
constexpr std::uint64_t Excess(From value) {
  using Unsigned = std::make_unsigned_t<From>;
  if constexpr (sizeof(From) == 8 && std::is_unsigned_v<From>) {
    return value >> std::numeric_limits<To>::digits;
  } else if constexpr (sizeof(From) == 8 && sizeof(To) < 8) {
    // The value less To's least, as a 64-bit word, lies in To's span.
    const Unsigned offset = static_cast<Unsigned>(value) -
                            static_cast<Unsigned>(static_cast<From>(std::numeric_limits<To>::min()));
    return offset >> (8 * sizeof(To));
  } else {
    constexpr bool belowMin = !std::in_range<To>(std::numeric_limits<From>::min());
    constexpr bool aboveMax = !std::in_range<To>(std::numeric_limits<From>::max());
    bool fits = true;
    if constexpr (belowMin) fits = fits && value >= static_cast<From>(std::numeric_limits<To>::min());
    if constexpr (aboveMax) fits = fits && value <= static_cast<From>(std::numeric_limits<To>::max());
    return fits ? 0 : 1;
  }
}

// Copies `count` values; nonzero when any did not fit. With a count known
// when compiled the loop is vectorised whole, with no scalar tail.
template <typename To, typename From>
std::uint64_t CopyCounting(const From* __restrict from, std::size_t count, To* __restrict to) {
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const From value = from[i];
    bad |= Excess<To>(value);
    // A narrower To through the unsigned word of From's width (the form that
    // vectorises): wraps where it does not fit, which the caller refuses.
    if constexpr (sizeof(To) < sizeof(From)) {
      to[i] = static_cast<To>(static_cast<std::make_unsigned_t<From>>(value));
    } else {
      to[i] = static_cast<To>(value);
    }
  }
  return bad;
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_NARROW_H
