// The soundness of a spread table, judged the same for every caller.
#include <stdexcept>
#include <string>

#include "voKUtil/Ladder.h"

namespace KUtil {
namespace {

constexpr std::int32_t kOpenEnded = 0x7FFFFFFF;
constexpr std::size_t kMaxBands = 16;

SpreadTableFault TableFault(std::string problem) { return {-1, 0, std::move(problem)}; }

SpreadTableFault BandFault(std::size_t band, std::int32_t field, std::string problem) {
  return {static_cast<std::int32_t>(band), field, std::move(problem)};
}

}  // namespace

SpreadTableFault FindSpreadTableFault(const SpreadInfo& table, std::size_t bandCount) {
  if (table.decimals < 0 || table.decimals > 9) {
    return TableFault("decimals: " + std::to_string(table.decimals) + " is not within 0 to 9");
  }
  if (table.fixedTick < 0) {
    return TableFault("fixed tick: " + std::to_string(table.fixedTick) + " is not above 0");
  }
  if (table.fixedTick > 0) return {};
  if (bandCount == 0) return TableFault("the table has neither a fixed tick nor a band");
  if (bandCount > kMaxBands) return TableFault("a spread table holds at most 16 bands");
  for (std::size_t i = 0; i < bandCount; ++i) {
    const SpreadBand& band = table.bands[i];
    if (i > 0 && table.bands[i - 1].upperBound == kOpenEnded) {
      return BandFault(i - 1, 0, "the open-ended band (no upper bound) must be the table's last");
    }
    if (band.tick <= 0) return BandFault(i, 3, "is not above 0");
    if (band.upperBound <= band.lowerBound) return BandFault(i, 2, "is not above the lower bound");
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
  switch (fault.field) {
    case 1: where += "lower bound " + std::to_string(band.lowerBound) + " "; break;
    case 2: where += "upper bound " + std::to_string(band.upperBound) + " "; break;
    case 3: where += "tick " + std::to_string(band.tick) + " "; break;
    default: break;
  }
  throw std::invalid_argument(where + fault.problem);
}

}  // namespace KUtil
