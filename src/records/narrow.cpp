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

#include "records/narrow.h"
#include "voKUtil/Records.h"

namespace KUtil {
namespace {

// Names the row, counted from 0 over the whole column, and the range of To. An 8-bit value prints
// as a number, since to_string takes it as an int.
template <typename To, typename From>
[[noreturn]] void FailRow(std::size_t row, std::string_view field, From value) {
  throw std::invalid_argument("row " + std::to_string(row) + ": field " + std::string(field) + ": " +
                              std::to_string(value) + " is outside " +
                              std::to_string(std::numeric_limits<To>::min()) + " to " +
                              std::to_string(std::numeric_limits<To>::max()));
}

// Copies first and judges a block afterwards, so when this throws, `to` already holds the earlier
// blocks and the whole failing block, wrapped values included.
template <typename To, typename From>
void Narrow(const From* from, std::size_t count, To* to, std::string_view field) {
  // An empty column may come with null pointers, as the loop then never touches them.
  if (count != 0 && (from == nullptr || to == nullptr)) {
    throw std::invalid_argument("field " + std::string(field) + ": no column given for " +
                                std::to_string(count) + " rows");
  }
  using detail::CopyCounting;
  using detail::kNarrowBlock;
  // 5000 rows go as blocks of 2048, 2048 and 904.
  for (std::size_t begin = 0; begin < count; begin += kNarrowBlock) {
    const std::size_t length = std::min(kNarrowBlock, count - begin);
    // Both arms do the same copy; the first passes the count as a constant so that the full-block
    // loop can be compiled for that length.
    const std::uint64_t bad = length == kNarrowBlock ? CopyCounting(from + begin, kNarrowBlock, to + begin)
                                                     : CopyCounting(from + begin, length, to + begin);
    if (bad != 0) {
      // Earlier blocks had no misfit, so the first hit here is the first of the column. The same
      // Excess test set `bad`, so one is found.
      for (std::size_t i = begin; i < begin + length; ++i) {
        if (detail::Excess<To>(from[i]) != 0) FailRow<To>(i, field, from[i]);
      }
    }
  }
}

}  // namespace

// Each use defines an ordinary overload outside the unnamed namespace, which callers can link to
// while the template stays private here.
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

// Three targets by eight sources give 24 overloads, same-type copies included.
VOKUTIL_NARROW_FROM_EVERY_WIDTH(std::uint32_t)
VOKUTIL_NARROW_FROM_EVERY_WIDTH(std::int32_t)
VOKUTIL_NARROW_FROM_EVERY_WIDTH(std::int64_t)

#undef VOKUTIL_NARROW_FROM_EVERY_WIDTH
#undef VOKUTIL_NARROW

}  // namespace KUtil
