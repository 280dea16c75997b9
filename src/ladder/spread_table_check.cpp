// The soundness of a spread table, judged the same for every caller.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "voKUtil/Ladder.h"

namespace KUtil {
namespace {

// Judges a spread table in two separate ways, changing nothing in it. One checks the ranges of the
// values and the order of the bands in table units and returns the first fault, which
// CheckSpreadTable turns into an exception. The other checks whether table values, or a price,
// still fit 32 bits once scaled for the given price decimals.
constexpr std::int32_t kOpenEnded = 0x7FFFFFFF;
constexpr std::size_t kMaxBands = 16;

SpreadTableFault TableFault(std::string problem) { return {-1, 0, std::move(problem)}; }

SpreadTableFault BandFault(std::size_t band, std::int32_t field, std::string problem) {
  return {static_cast<std::int32_t>(band), field, std::move(problem)};
}

// The factors of the 32-bit arithmetic: table values times `up`, prices
// times `down`; both at most 10^9, so the products fit in 64 bits.
struct Scale {
  std::int64_t up = 1;
  std::int64_t down = 1;
};

Scale ScaleOf(const SpreadInfo& table, int priceDecimals) {
  if (priceDecimals < 0 || priceDecimals > 9) {
    throw std::invalid_argument("price decimals: " + std::to_string(priceDecimals) +
                                " is not within 0 to 9");
  }
  Scale scale;
  // The clamp limits both factors to 10^9 even for a table whose decimals FindSpreadTableFault
  // would reject. With price decimals 2 and table decimals 4, up stays 1 and down becomes 100.
  const int decimals = std::clamp<int>(table.decimals, 0, 9);
  for (int d = priceDecimals; d > decimals; --d) scale.up *= 10;
  for (int d = priceDecimals; d < decimals; ++d) scale.down *= 10;
  return scale;
}

// The largest 32-bit value is excluded because it marks an open-ended band.
bool Fits(std::int64_t value) { return value >= INT32_MIN && value < kOpenEnded; }

}  // namespace

std::optional<std::int32_t> FindSpreadScaleFault(const SpreadInfo& table, std::size_t bandCount,
                                                 int priceDecimals) {
  const Scale scale = ScaleOf(table, priceDecimals);
  // -1 stands for the fixed tick, as band indexes start at 0. A tick of 3000000 with up = 1000
  // gives 3000000000, which does not fit.
  if (!Fits(table.fixedTick * scale.up)) return -1;
  for (std::size_t i = 0; i < std::min(bandCount, kMaxBands); ++i) {
    const SpreadBand& band = table.bands[i];
    // The open-ended mark is not a price, so it is left unscaled.
    const bool open = band.upperBound == kOpenEnded;
    if (!Fits(band.lowerBound * scale.up) || !Fits(band.tick * scale.up) ||
        (!open && !Fits(band.upperBound * scale.up))) {
      return static_cast<std::int32_t>(i);
    }
  }
  return std::nullopt;
}

bool PriceFitsSpreadTable(std::int32_t price, const SpreadInfo& table, int priceDecimals) {
  return Fits(price * ScaleOf(table, priceDecimals).down);
}

SpreadTableFault FindSpreadTableFault(const SpreadInfo& table, std::size_t bandCount) {
  if (table.decimals < 0 || table.decimals > 9) {
    return TableFault("decimals: " + std::to_string(table.decimals) + " is not within 0 to 9");
  }
  if (table.fixedTick < 0) {
    return TableFault("fixed tick: " + std::to_string(table.fixedTick) + " is not above 0");
  }
  // A fixed tick ends the check here, so the bands are not judged and may be absent.
  if (table.fixedTick > 0) return {};
  if (bandCount == 0) return TableFault("the table has neither a fixed tick nor a band");
  if (bandCount > kMaxBands) return TableFault("a spread table holds at most 16 bands");
  for (std::size_t i = 0; i < bandCount; ++i) {
    const SpreadBand& band = table.bands[i];
    // Must precede the overlap test, which would otherwise report band i for starting below the
    // mark.
    if (i > 0 && table.bands[i - 1].upperBound == kOpenEnded) {
      return BandFault(i - 1, 0, "the open-ended band (no upper bound) must be the table's last");
    }
    if (band.tick <= 0) return BandFault(i, 3, "is not above 0");
    if (band.upperBound <= band.lowerBound) return BandFault(i, 2, "is not above the lower bound");
    // Equal bounds pass, since the upper bound is exclusive: 100 to 200 may be followed by 200 to
    // 300. Gaps pass too.
    if (i > 0 && band.lowerBound < table.bands[i - 1].upperBound) {
      return BandFault(i, 1,
                       "lies below the upper bound of the band before; bands must come in "
                       "rising order and not overlap");
    }
  }
  return {};
}

void CheckSpreadTable(const SpreadInfo& table, std::size_t bandCount) {
  const SpreadTableFault fault = FindSpreadTableFault(table, bandCount);
  if (fault.problem.empty()) return;
  if (fault.band < 0) throw std::invalid_argument(fault.problem);
  const SpreadBand& band = table.bands[fault.band];
  std::string where = "band " + std::to_string(fault.band) + ": ";
  // Field 0 concerns the whole band, so no value is quoted.
  switch (fault.field) {
    case 1: where += "lower bound " + std::to_string(band.lowerBound) + " "; break;
    case 2: where += "upper bound " + std::to_string(band.upperBound) + " "; break;
    case 3: where += "tick " + std::to_string(band.tick) + " "; break;
    default: break;
  }
  throw std::invalid_argument(where + fault.problem);
}

}  // namespace KUtil
