// The unit that makes epoch time stamps plausible: one pass for their least
// and greatest value, then a look at the four units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "voKUtil/Records.h"

namespace KUtil {
namespace {

// Seconds from 1970-01-01 to 1971-01-01 and to 2200-01-01: the span of
// plausible time stamps.
constexpr std::int64_t kFirstPlausible = 31536000;
constexpr std::int64_t kEndPlausible = 7258118400;
constexpr std::int64_t kUnits[] = {1, 1000, 1000000, 1000000000};

}  // namespace

std::int64_t FindStampUnit(const std::int64_t* stamps, std::size_t count, std::int64_t perSecond) {
  if (std::find(std::begin(kUnits), std::end(kUnits), perSecond) == std::end(kUnits)) {
    throw std::invalid_argument("time stamp unit: " + std::to_string(perSecond) +
                                " per second is not 1, 1000, 1000000 or 1000000000");
  }
  if (count == 0) return 0;
  if (stamps == nullptr) throw std::invalid_argument("time stamps: none given for " + std::to_string(count) + " rows");
  std::int64_t low = stamps[0], high = stamps[0];
  for (std::size_t i = 1; i < count; ++i) {
    low = std::min(low, stamps[i]);
    high = std::max(high, stamps[i]);
  }
  if (kFirstPlausible * perSecond <= high && low < kEndPlausible * perSecond) return 0;
  for (const std::int64_t unit : kUnits) {
    if (kFirstPlausible * unit <= low && high < kEndPlausible * unit) return unit;
  }
  return 0;
}

}  // namespace KUtil
