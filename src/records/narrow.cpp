// Integer columns of any width as the library's columns: each value copied
// and checked in one pass that compilers vectorise, the row of the first
// value that does not fit named only when a block holds one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "voKUtil/Records.h"

namespace KUtil {
namespace {

// Rows checked between two looks at whether one of them failed: small
// enough to stay in the first-level cache, large enough that the look costs
// nothing beside the copy.
constexpr std::size_t kBlock = 2048;

template <typename To, typename From>
[[noreturn]] void FailRow(std::size_t row, std::string_view field, From value) {
  throw std::invalid_argument("row " + std::to_string(row) + ": field " + std::string(field) + ": " +
                              std::to_string(value) + " is outside " +
                              std::to_string(std::numeric_limits<To>::min()) + " to " +
                              std::to_string(std::numeric_limits<To>::max()));
}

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

template <typename To, typename From>
void Narrow(const From* from, std::size_t count, To* to, std::string_view field) {
  if (count != 0 && (from == nullptr || to == nullptr)) {
    throw std::invalid_argument("field " + std::string(field) + ": no column given for " +
                                std::to_string(count) + " rows");
  }
  for (std::size_t begin = 0; begin < count; begin += kBlock) {
    const std::size_t length = std::min(kBlock, count - begin);
    const std::uint64_t bad = length == kBlock ? CopyCounting(from + begin, kBlock, to + begin)
                                          : CopyCounting(from + begin, length, to + begin);
    if (bad != 0) {
      for (std::size_t i = begin; i < begin + length; ++i) {
        if (Excess<To>(from[i]) != 0) FailRow<To>(i, field, from[i]);
      }
    }
  }
}

}  // namespace

#define VOKUTIL_NARROW(To, From)                                                            \
  void NarrowColumn(const From* from, std::size_t count, To* to, std::string_view field) { \
    Narrow(from, count, to, field);                                                         \
  }
#define VOKUTIL_NARROW_FROM_EVERY_WIDTH(To) \
  VOKUTIL_NARROW(To, std::int8_t)           \
  VOKUTIL_NARROW(To, std::int16_t)          \
  VOKUTIL_NARROW(To, std::int32_t)          \
  VOKUTIL_NARROW(To, std::int64_t)          \
  VOKUTIL_NARROW(To, std::uint8_t)          \
  VOKUTIL_NARROW(To, std::uint16_t)         \
  VOKUTIL_NARROW(To, std::uint32_t)         \
  VOKUTIL_NARROW(To, std::uint64_t)

VOKUTIL_NARROW_FROM_EVERY_WIDTH(std::uint32_t)
VOKUTIL_NARROW_FROM_EVERY_WIDTH(std::int32_t)
VOKUTIL_NARROW_FROM_EVERY_WIDTH(std::int64_t)

#undef VOKUTIL_NARROW_FROM_EVERY_WIDTH
#undef VOKUTIL_NARROW

}  // namespace KUtil
