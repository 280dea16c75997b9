// Validity tests of the no-value marker, and two small conversions used when
// reading raw data.
#ifndef VOKUTIL_VALIDITY_H
#define VOKUTIL_VALIDITY_H

#include <cstdint>

#include "voKUtil/Export.h"

namespace KUtil {

// A usable 32-bit date: greater than zero. An unsigned date of 0x80000000 or
// more passed here reads as negative and is invalid. The calendar is not checked.
VOKUTIL_API bool IsDateValid(std::int32_t date);
// A usable 64-bit date: greater than zero and not 2147483648 (the marker).
VOKUTIL_API bool IsDateValid(std::int64_t date);
// A usable date of the records' own type: the same 32 bits tested as signed,
// so 0x80000000 (the marker) and above are invalid. Without it a
// std::uint32_t argument would be ambiguous between the two above.
inline bool IsDateValid(std::uint32_t date) {
  return IsDateValid(static_cast<std::int32_t>(date));
}
// A usable lot size: greater than zero.
VOKUTIL_API bool IsLotSizeValid(std::int32_t lotSize);
// Anything but the marker 2147483648.0 is a price; 0, negatives and NaN pass.
VOKUTIL_API bool IsPriceValid(double price);
// Not the marker, not NaN, and not negative (-0.0 passes).
VOKUTIL_API bool IsVolumeValid(double volume);
// Tick-group code of a flag character: -1, 1, 3, 2 or 0, by its bit patterns
// 0x38, 0x33, 0x35 and 0x31 tested in that order.
VOKUTIL_API std::int32_t ConvertTickGroup(char flag);
// Volume multiplier of historical data: 10000 for kinds 2, 3 and 4, else the
// lot size when it is valid, else 1.
VOKUTIL_API std::uint32_t GetHistLotSize(std::uint32_t kind, int lotSize);

}  // namespace KUtil

#endif  // VOKUTIL_VALIDITY_H
