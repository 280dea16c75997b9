// Information bars over a whole history: one walk over every tick, placed in
// time order, its state thrown away at the end.
#include <cmath>
#include <stdexcept>
#include <string>

#include "infobars/info_walk.h"
#include "trading/trading.h"

namespace KUtil {

namespace detail {

void CheckInfoTicks(const TickColumns& ticks, const std::int8_t* sides, const char* who, bool sidesOnly) {
  if (ticks.count == 0) return;
  CheckTickColumns(ticks, who);
  // One pass without branches tells whether any tick is bad; only then are
  // the ticks searched for the first.
  bool valid = true;
  for (std::size_t i = 0; i < ticks.count && !sidesOnly; ++i) {
    const double p = ticks.price[i];
    const double v = ticks.volume[i];
    valid &= (p - p == 0) & (v >= 0) & (v - v == 0);
  }
  if (sides != nullptr) {
    for (std::size_t i = 0; i < ticks.count; ++i) valid &= (sides[i] >= -1) & (sides[i] <= 1);
  }
  if (valid) return;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    const double p = ticks.price[i];
    const double v = ticks.volume[i];
    const auto where = [&](const char* field, const std::string& what) {
      throw std::invalid_argument(std::string(who) + ": tick " + std::to_string(i) + ": " + field + " " + what);
    };
    if (!std::isfinite(p)) where("price", "is not a finite number");
    if (!(std::isfinite(v) && v >= 0)) where("volume", "is not a finite number 0 or above");
    if (sides != nullptr && (sides[i] < -1 || sides[i] > 1)) {
      where("side", std::to_string(int{sides[i]}) + " is not -1, 0 or 1");
    }
  }
}

}  // namespace detail

InfoBarsResult BuildInfoBars(const TickColumns& ticks, const TradingCalendar& calendar,
                             const SessionTemplate& sessions, const InfoBarOptions& options,
                             const std::int8_t* sides, const double* openInterest) {
  CheckInfoBarOptions(options);
  if ((options.fields & InfoFieldOpenInterest) != 0 && openInterest == nullptr && ticks.count > 0) {
    detail::RefuseInfoOption("fields", "openInterest needs the open-interest column");
  }
  const char* const who = "BuildInfoBars";
  // The prices and volumes are checked as the bars are made, and the ticks
  // searched for the first bad one only when one is bad, or when another
  // fault stops the bars (a bad tick is named first). Split bars cut
  // volumes, so they check first.
  const bool checkFirst = options.kind == InfoBarKind::Threshold && options.overshoot == Overshoot::Split;
  detail::CheckInfoTicks(ticks, sides, who, /*sidesOnly=*/!checkFirst);
  const detail::InfoSetup setup(options);
  InfoBarsResult result;
  bool valid = true;
  // The bars of ticks taken to be in order; false when they are not.
  const auto build = [&](bool hopeful) {
    result = InfoBarsResult{};
    detail::InfoWalk walk(options);
    detail::TickPlacer placer(ticks, calendar, sessions, walk.tally.summary, hopeful);
    valid = true;
    if (!detail::WalkInfoBars(setup, walk, ticks, sides, openInterest, placer, result.bars, /*ends=*/true, valid)) {
      return false;
    }
    valid = valid && placer.Valid();
    result.summary = walk.tally.summary;
    result.partialBars = walk.tally.partialBars;
    result.droppedBars = walk.tally.droppedBars;
    result.droppedTicks = walk.tally.droppedTicks;
    return true;
  };
  try {
    CheckSessionTemplate(sessions);
    CheckCalendar(calendar);
    // Mostly the ticks are in order, and the walk finds out as it goes;
    // when they are not (or when the walk stops on a fault, which may come of
    // ticks taken out of order) the walk is made again after a look at the
    // order.
    bool built = false;
    try {
      built = build(true);
    } catch (const std::invalid_argument&) {
    }
    if (!built) build(false);
  } catch (const std::invalid_argument&) {
    if (!checkFirst) detail::CheckInfoTicks(ticks, sides, who);
    throw;
  }
  if (!valid) detail::CheckInfoTicks(ticks, sides, who);
  return result;
}

}  // namespace KUtil
