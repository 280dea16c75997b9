// Record-level rules that several families share, each written once: the
// real-bar test, the flag character, the widening of a bar's range and of
// its last sequence number, and the fold modes of daily values.
#ifndef VOKUTIL_SRC_RECORDS_BAR_RULES_H
#define VOKUTIL_SRC_RECORDS_BAR_RULES_H

#include <cstdint>

#include "voKUtil/Records.h"

namespace KUtil::detail {

// A real bar, one made from trades: its flags carry RealBarFlag.
constexpr bool IsRealBar(const sec_K& bar) { return (bar.flags & RealBarFlag) != 0; }

// The flags of a bar from the raw flag character of a buffer entry or a
// historical record: the signed byte minus 32 ('0' gives 0x10).
constexpr std::int32_t FlagsOfCharacter(std::int8_t character) {
  return std::int32_t{character} - 32;
}
static_assert(FlagsOfCharacter('0') == RealBarFlag && FlagsOfCharacter(' ') == 0 &&
              FlagsOfCharacter(-128) == -160);

// Widens [low, high] by another bar's range. Both comparisons are strict, so
// an equal value or a NaN keeps what is there.
constexpr void WidenRange(double& high, double& low, double otherHigh, double otherLow) {
  if (otherHigh > high) high = otherHigh;
  if (otherLow < low) low = otherLow;
}

// The running extremes of a tick fold, as std::minmax_element picks them
// over prices in order: the first of equal lows and the last of equal highs
// (visible only between 0.0 and -0.0). A NaN makes the order partial; a fold
// that met one must ask minmax_element itself.
constexpr double LowerPrice(double price, double low) { return price < low ? price : low; }
constexpr double HigherPrice(double price, double high) { return price < high ? high : price; }

// Keeps the larger of two last sequence numbers (signed).
constexpr void RaiseLastSeq(std::int32_t& lastSeq, std::int32_t other) {
  if (other > lastSeq) lastSeq = other;
}

// How a daily value in the last record's period is combined with it; any
// other foldMode combines nothing.
enum FoldMode : std::int16_t { kFoldReplace = 1, kFoldAdd = 2 };

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_BAR_RULES_H
