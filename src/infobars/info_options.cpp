// The checks of information-bar options, each naming the option it refuses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "infobars/info_walk.h"

namespace KUtil {

namespace detail {

// Does not return: it throws std::invalid_argument, and the checks below rely on that, going on
// with no return or else after a call. A refused hMin of 0 reads "InfoBarOptions.hMin: 0 is not a
// finite number above 0".
void RefuseInfoOption(const char* option, const std::string& what) {
  throw std::invalid_argument(std::string("InfoBarOptions.") + option + ": " + what);
}

// Keeps up to 10 significant digits, so 0.1 prints as "0.1"; sign, point and exponent still fit
// well within the 32 bytes.
std::string InfoNumber(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", x);
  return text;
}

}  // namespace detail

namespace {

void RequirePositive(const char* option, double x) {
  if (!detail::PositiveNumber(x)) detail::RefuseInfoOption(option, detail::InfoNumber(x) + " is not a finite number above 0");
}

}  // namespace

// Returns silently when the options agree, and otherwise throws at the first fault, so the order
// of the checks decides which option is named.
void CheckInfoBarOptions(const InfoBarOptions& o) {
  const bool threshold = o.kind == InfoBarKind::Threshold;
  // The unsigned cast turns a negative value into a huge one, so a single comparison refuses both
  // ends of the range.
  if (static_cast<std::uint32_t>(o.kind) > 2) detail::RefuseInfoOption("kind", "unknown bar kind");
  if (static_cast<std::uint32_t>(o.clock) > 2) detail::RefuseInfoOption("clock", "unknown clock");
  if (static_cast<std::uint32_t>(o.overshoot) > 2) detail::RefuseInfoOption("overshoot", "unknown policy");
  if (static_cast<std::uint32_t>(o.runsRule) > 1) detail::RefuseInfoOption("runsRule", "unknown rule");
  if (static_cast<std::uint32_t>(o.scope) > 2) detail::RefuseInfoOption("scope", "unknown scope");
  if (static_cast<std::uint32_t>(o.mode) > 3) detail::RefuseInfoOption("mode", "unknown threshold mode");
  if ((o.fields & ~InfoFieldAll) != 0) detail::RefuseInfoOption("fields", "unknown field bits");
  RequirePositive("multiplier", o.multiplier);
  if (threshold && o.overshoot == Overshoot::Split && o.clock == InfoClock::Tick) {
    detail::RefuseInfoOption("overshoot", "split cuts volume or value, not the tick clock");
  }
  if (!threshold && o.overshoot != Overshoot::Keep) {
    detail::RefuseInfoOption("overshoot", "carry and split are policies of threshold bars");
  }
  // Only the numbers the chosen mode uses are checked; those of other modes may hold anything. No
  // default is needed, since mode was held to 0 to 3 above.
  switch (o.mode) {
    case ThresholdMode::Fixed: RequirePositive("threshold", o.threshold); break;
    case ThresholdMode::PerDay: {
      // Sorting a copy leaves the caller's order alone and puts equal days side by side: 5, 3, 5
      // becomes 3, 5, 5, and the last is refused against its neighbour.
      auto days = o.dayThresholds;
      std::sort(days.begin(), days.end());
      for (std::size_t k = 0; k < days.size(); ++k) {
        if (!detail::PositiveNumber(days[k].second)) {
          detail::RefuseInfoOption("dayThresholds", "the threshold of " + std::to_string(days[k].first) + " is not a finite number above 0");
        }
        if (k > 0 && days[k].first == days[k - 1].first) {
          detail::RefuseInfoOption("dayThresholds", "trading day " + std::to_string(days[k].first) + " is given twice");
        }
      }
      break;
    }
    case ThresholdMode::BarsPerDay:
      RequirePositive("barsPerDay", o.barsPerDay);
      RequirePositive("initialThreshold", o.initialThreshold);
      if (o.lookbackDays < 1) detail::RefuseInfoOption("lookbackDays", "at least 1 trading day");
      break;
    case ThresholdMode::Ewma:
      if (threshold) detail::RefuseInfoOption("mode", "an EWMA threshold is for imbalance and runs bars");
      // Written as a negated >= so that NaN, which fails every comparison, is refused too;
      // isfinite then rules out infinity.
      if (!(o.barSpan >= 1 && std::isfinite(o.barSpan))) detail::RefuseInfoOption("barSpan", "a span is at least 1");
      if (!(o.tradeSpan >= 1 && std::isfinite(o.tradeSpan))) detail::RefuseInfoOption("tradeSpan", "a span is at least 1");
      if (!(o.initialExpectedTrades >= 1 && std::isfinite(o.initialExpectedTrades))) {
        detail::RefuseInfoOption("initialExpectedTrades", "the warm-up bar needs at least 1 trade");
      }
      RequirePositive("hMin", o.hMin);
      // The upper bound may be infinite, but not NaN, which would slip through the comparison of
      // the two bounds below.
      if (!(o.minExpectedTrades >= 0) || std::isnan(o.maxExpectedTrades)) {
        detail::RefuseInfoOption("minExpectedTrades", "the bounds of E[T] are numbers, the lower one 0 or above");
      }
      if (o.minExpectedTrades > o.maxExpectedTrades) {
        detail::RefuseInfoOption("minExpectedTrades", "above maxExpectedTrades");
      }
      break;
  }
  // Ewma was already refused for threshold bars, so this concerns PerDay and BarsPerDay.
  if (threshold && o.overshoot == Overshoot::Carry && o.mode != ThresholdMode::Fixed &&
      o.scope == InfoScope::Never) {
    detail::RefuseInfoOption("overshoot", "carry needs one threshold over a scope; with scope never the threshold must be fixed");
  }
}

}  // namespace KUtil
