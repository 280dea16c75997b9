/*
 * Stateless checks that tell usable dates, lot sizes, prices and volumes from the
 * InvalidDoubleValue marker, and two small mappings, one of which, GetHistLotSize, relies on the
 * lot-size check.
 */
#include "voKUtil/Validity.h"

#include <cmath>

#include "voKUtil/Records.h"

namespace KUtil {

namespace {

// The shared rule of the date and lot-size tests: not the marker once widened
// to double, and greater than zero.
template <typename Int>
bool IsPositiveAndNotMarker(Int value) {
  return static_cast<double>(value) != InvalidDoubleValue && value > 0;
}

}  // namespace

bool IsDateValid(std::int32_t date) { return IsPositiveAndNotMarker(date); }
bool IsDateValid(std::int64_t date) { return IsPositiveAndNotMarker(date); }
bool IsLotSizeValid(std::int32_t lotSize) { return IsPositiveAndNotMarker(lotSize); }

bool IsPriceValid(double price) { return price != InvalidDoubleValue; }

bool IsVolumeValid(double volume) {
  return volume != InvalidDoubleValue && !std::isnan(volume) && volume >= 0.0;
}

std::int32_t ConvertTickGroup(char flag) {
  const auto bits = static_cast<unsigned char>(flag);
  // Every bit of the pattern must be set, so the order of the tests matters: 0x33 and 0x35 both
  // contain 0x31, which must come last. A flag of 0x37 matches all three and gives 1.
  const auto has = [bits](unsigned pattern) { return (bits & pattern) == pattern; };
  if (has(0x38)) return -1;
  if (has(0x33)) return 1;
  if (has(0x35)) return 3;
  if (has(0x31)) return 2;
  return 0;
}

// Kinds 2 to 4 ignore lotSize; for other kinds 100 gives 100 and 0 or a negative size gives 1, so
// the result is never zero.
std::uint32_t GetHistLotSize(std::uint32_t kind, int lotSize) {
  if (kind == 2 || kind == 3 || kind == 4) return 10000;
  if (IsLotSizeValid(lotSize)) return static_cast<std::uint32_t>(lotSize);
  return 1;
}

}  // namespace KUtil
