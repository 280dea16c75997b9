// Integer columns of any width as the library's columns: each value copied
// and checked in one pass that compilers vectorise, the row of the first
// value that does not fit named only when a block holds one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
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

template <typename To, typename From>
void Narrow(const From* from, std::size_t count, To* to, std::string_view field) {
  if (count != 0 && (from == nullptr || to == nullptr)) {
    throw std::invalid_argument("field " + std::string(field) + ": no column given for " +
                                std::to_string(count) + " rows");
  }
  for (std::size_t begin = 0; begin < count; begin += kBlock) {
    const std::size_t end = std::min(count, begin + kBlock);
    unsigned bad = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const From value = from[i];
      bad |= static_cast<unsigned>(!std::in_range<To>(value));
      to[i] = static_cast<To>(value);  // wraps where it does not fit; refused below
    }
    if (bad != 0) {
      for (std::size_t i = begin; i < end; ++i) {
        if (!std::in_range<To>(from[i])) FailRow<To>(i, field, from[i]);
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
