// The engine of information bars: one walk over placed ticks, with a scope
// (trading day, session or history) that resets the accumulators, the tick
// rule and the expectations, and one loop per bar kind, clock and policy
// for when the forming bar closes. Its state lives in an InfoWalk between
// spans, so that the whole-history call and the stream run the same loops.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "infobars/bar_fields.h"
#include "infobars/info_walk.h"
#include "trading/bar_sink.h"

// GCC's straight-line vectoriser pairs a loop's high and low in one vector
// register, and every tick then waits on shuffles; the bar loops keep them
// apart.
#if defined(__GNUC__) && !defined(__clang__)
#define VOKUTIL_SCALAR_LOOP [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define VOKUTIL_SCALAR_LOOP
#endif

namespace KUtil {
namespace {

using detail::Choose;
using detail::Ewma;
using detail::Expectations;
using detail::Forming;

// The tick rule of a scope, for loops that keep it in registers.
struct TickRule {
  bool havePrevious = false;
  double previousPrice = 0.0;
  int previousSign = 0;

  // b of a tick: its given side where not 0, else the rule; 0 for a tick that
  // is no trade, which leaves the rule as it is. Mostly every tick is a trade,
  // so the branch on it is foreseen.
  int Sign(bool trade, double price, int given) {
    return trade ? detail::SignedTick(price, given, havePrevious, previousPrice, previousSign) : 0;
  }
};

// 1.0 for b = 1, else 0.0; and for b = -1. From the bits: a compare would
// become a branch.
inline double Buy(int b) { return static_cast<double>((b + 1) >> 1); }
inline double Sell(int b) { return static_cast<double>((1 - b) >> 1); }

// Carry: the least running sum C with floor(C / theta) > barId, found by
// stepping from (barId + 1) * theta ulp by ulp (C / theta rounds, but it
// never falls as C grows, so such a least C exists), so that a loop compares
// instead of dividing; false when it is not within a few steps.
bool CarryLimit(double barId, double theta, double& limit) {
  const auto past = [&](double c) { return std::floor(c / theta) > barId; };
  double c = (barId + 1.0) * theta;
  if (!std::isfinite(c)) return false;
  for (int step = 0; step < 64; ++step) {
    if (!past(c)) {
      c = std::nextafter(c, INFINITY);
    } else if (past(std::nextafter(c, -INFINITY))) {
      c = std::nextafter(c, -INFINITY);
    } else {
      limit = c;
      return true;
    }
  }
  return false;
}


// The statistic of bar f that the fields report as its imbalance: the sum of
// b * measure, or the runs statistic of runs bars.
double BarStatistic(const InfoBarOptions& o, const Forming& f) {
  if (o.kind == InfoBarKind::Runs) return o.runsRule == RunsRule::Book ? std::max(f.buySum, f.sellSum) : f.run;
  return f.signedSum;
}

// Appends bar f (its first and last tick rows of `ticks` or held) to `x`,
// with the fields the options ask for.
void AppendBar(const InfoBarOptions& o, const Forming& f, const TickColumns& ticks, const double* openInterest,
               InfoBarColumns& x) {
  const bool lastHeld = f.last == Forming::kHeld;
  const sec_time time{f.tradeDay, lastHeld ? f.lastDate : ticks.calendarDate[f.last],
                      lastHeld ? f.lastClock : ticks.timeOfDay[f.last]};
  detail::ColumnSink{x.bars}(detail::Bar{time, f.volume, f.close, f.open, f.high, f.low, f.flags});
  const std::uint32_t asked = o.fields;
  if (asked == 0) return;
  const detail::FieldSums sums{f.turnover, f.buyVolume, f.sellVolume, f.trades, f.ticks};
  const bool oi = (asked & InfoFieldOpenInterest) != 0;
  detail::PushFields(x, asked, sums, f.volume, o.multiplier,
                     f.first == Forming::kHeld ? f.firstTime : detail::FieldTime(ticks, f.first),
                     lastHeld ? f.lastTime : detail::FieldTime(ticks, f.last),
                     !oi ? 0.0 : lastHeld ? f.lastOpenInterest : openInterest[f.last]);
  if (asked & InfoFieldImbalance) x.imbalance.push_back(BarStatistic(o, f));
  if (asked & InfoFieldThreshold) x.threshold.push_back(f.threshold);
}

class Builder {
 public:
  Builder(const detail::InfoSetup& setup, detail::InfoWalk& walk, const TickColumns& ticks,
          const std::int8_t* sides, const double* openInterest, InfoBarColumns& out)
      : t_(ticks), o_(setup.options), setup_(setup), sides_(sides), openInterest_(openInterest),
        out_(out), w_(walk) {}

  // Whether every tick folded had a finite price and a finite volume 0 or above.
  bool Valid() const { return valid_; }

  // False when the placer finds that the ticks go back (the bars so far are
  // then not to be used).
  bool Run(detail::TickPlacer& placer, bool ends, std::size_t* lastFolded) {
    const bool walked = placer.Run([this, lastFolded](const std::size_t* order, std::size_t begin, std::size_t end,
                      std::uint32_t day, std::uint32_t session, detail::SessionRun* run) {
      const bool first = w_.day == InvalidValue;
      const bool newDay = day != w_.day;
      const bool newScope = first || (o_.scope == InfoScope::TradingDay && newDay) ||
                            (o_.scope == InfoScope::Session && (newDay || session != w_.session));
      if (newScope && !first) EndScope();
      if (newDay) StartDay(day);
      if (newScope) StartScope();
      w_.session = session;
      const std::size_t stop = Span(order, begin, end, day, run);
      if (lastFolded != nullptr && stop > begin) *lastFolded = order != nullptr ? order[stop - 1] : stop - 1;
      return stop;
    });
    if (!walked) return false;
    if (ends) End();
    return true;
  }

  // The open bar ended by its scope.
  void EndScope() {
    if (!w_.open) return;
    if (o_.keepPartial) {
      w_.bar.flags |= InfoBarPartial;
      ++w_.tally.partialBars;
      Emit();
    } else {
      ++w_.tally.droppedBars;
      w_.tally.droppedTicks += w_.bar.ownTicks;
    }
    w_.open = false;
  }

  // The end of the ticks.
  void End() {
    if (w_.day != InvalidValue) {
      EndScope();
      EndDay();
    }
  }

 private:
  double Measure(double price, double volume) const {
    switch (o_.clock) {
      case InfoClock::Tick: return volume > 0 || o_.countZeroVolume ? 1.0 : 0.0;
      case InfoClock::Volume: return volume;
      case InfoClock::Value: return price * volume * o_.multiplier;
    }
    return 0.0;
  }

  void StartDay(std::uint32_t tradeDay) {
    if (w_.day != InvalidValue) EndDay();
    w_.day = tradeDay;
    w_.dayMeasure = 0.0;
    w_.dayTrades = false;
    w_.dayHasBar = false;
    w_.theta = DayThreshold(tradeDay);
  }

  void EndDay() {
    if (o_.mode != ThresholdMode::BarsPerDay || !w_.dayTrades) return;
    w_.history.push_back(w_.dayMeasure);
    if (w_.history.size() > o_.lookbackDays) w_.history.erase(w_.history.begin());
  }

  double DayThreshold(std::uint32_t tradeDay) const {
    switch (o_.mode) {
      case ThresholdMode::Fixed: return o_.threshold;
      case ThresholdMode::PerDay: {
        const auto it = std::lower_bound(setup_.dayThresholds.begin(), setup_.dayThresholds.end(),
                                         std::pair<std::uint32_t, double>{tradeDay, -INFINITY});
        if (it == setup_.dayThresholds.end() || it->first != tradeDay) {
          detail::RefuseInfoOption("dayThresholds", "no threshold for trading day " + std::to_string(tradeDay));
        }
        return it->second;
      }
      case ThresholdMode::BarsPerDay: {
        if (w_.history.empty()) return o_.initialThreshold;
        double sum = 0.0;
        for (const double m : w_.history) sum += m;
        const double theta = sum / (static_cast<double>(w_.history.size()) * o_.barsPerDay);
        if (!detail::PositiveNumber(theta)) {
          detail::RefuseInfoOption("barsPerDay", "the previous trading days of " + std::to_string(tradeDay) +
                                   " measure " + detail::InfoNumber(sum) + ", no threshold above 0");
        }
        return theta;
      }
      case ThresholdMode::Ewma: return 0.0;
    }
    return 0.0;
  }

  void StartScope() {
    w_.scopeSum = 0.0;
    w_.havePrevious = false;
    w_.previousPrice = 0.0;
    w_.previousSign = 0;
    if (!o_.carryExpectations) w_.expect = Expectations(o_);
    w_.open = false;
  }

  // The threshold of a bar that opens now.
  void Open() {
    w_.bar = Forming{};
    w_.open = true;
    if (o_.mode != ThresholdMode::Ewma) {
      w_.bar.threshold = w_.theta;
    } else if (!w_.expect.barTrades.Has()) {
      w_.bar.warmUp = true;
      w_.bar.flags |= InfoBarWarmUp;
    } else {
      const double trades = std::clamp(w_.expect.barTrades.Value(), o_.minExpectedTrades,
                                       o_.maxExpectedTrades);
      const double per = o_.kind == InfoBarKind::Imbalance
                             ? std::fabs(w_.expect.signedMeasure.Value())
                             : std::max(w_.expect.buyShare.Value() * w_.expect.buyMeasure.Value(),
                                        (1.0 - w_.expect.buyShare.Value()) * w_.expect.sellMeasure.Value());
      w_.bar.threshold = std::max(o_.hMin, trades * per);
    }
    if (o_.overshoot == Overshoot::Carry) w_.bar.barId = std::floor(w_.scopeSum / w_.theta);
  }

  // Folds (part of) tick i into bar f: `volume` of it, measuring m.
  // Only runs bars keep the sums of each side and the current run.
  template <bool kRuns = true>
  void Fold(Forming& f, std::size_t i, std::uint32_t day, double price, double volume, double m,
            int b, bool owned) const {
    if (f.ticks == 0) {
      f.open = f.high = f.low = price;
      f.first = i;
    }
    f.high = std::max(f.high, price);
    f.low = std::min(f.low, price);
    f.close = price;
    f.last = i;
    f.tradeDay = day;
    ++f.ticks;
    f.ownTicks += owned;
    f.volume += volume;
    // On the value clock the measure is the turnover, also of a split part.
    f.turnover += o_.clock == InfoClock::Value ? m : price * volume * o_.multiplier;
    // Signs flip at random in a feed, so the sums take them without
    // branches: b is 0 for a tick that is no trade, and x * 1.0 is x.
    const double buy = b > 0;
    const double sell = b < 0;
    f.trades += t_.volume[i] > 0;
    f.buyVolume += volume * buy;
    f.sellVolume += volume * sell;
    f.measure += m;
    f.signedSum += b * m;
    if (!kRuns) return;
    f.buySum += m * buy;
    f.sellSum += m * sell;
    if (b != 0) {
      // A run goes on on the same side and starts again at m on the other;
      // the measures are 0 or above, so a run of 0 * 0.0 adds +0.
      f.run = m + f.run * static_cast<double>(b == f.runSide);
      f.runSide = b;
    }
  }

  double Statistic(const Forming& f) const { return BarStatistic(o_, f); }

  // Whether imbalance or runs bar f closes after the tick just folded
  // (threshold bars close in loops of their own).
  bool Reached(const Forming& f) const {
    if (f.warmUp) return static_cast<double>(f.trades) >= o_.initialExpectedTrades;
    return o_.kind == InfoBarKind::Imbalance ? std::fabs(f.signedSum) >= f.threshold
                                             : Statistic(f) >= f.threshold;
  }

  bool Capped(const Forming& f) const {
    return o_.maxTrades != 0 && static_cast<std::uint64_t>(f.trades) >= o_.maxTrades;
  }

  void Close() {
    w_.expect.barTrades.Add(static_cast<double>(w_.bar.trades));
    Emit();
    w_.open = false;
  }

  // The ticks at processing positions [begin, end), all of trading day `day`
  // and of one scope (with `run`, those up to the first it refuses), by a
  // loop made for the bar kind, the clock and whether any field beside the
  // bars is asked for. Returns where it stopped.
  std::size_t Span(const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day,
                   detail::SessionRun* run) {
    std::size_t stop = end;
    switch (o_.kind) {
      case InfoBarKind::Threshold:
        stop = SpanOfKind<InfoBarKind::Threshold>(order, begin, end, day, run);
        break;
      case InfoBarKind::Imbalance:
        stop = SpanOfKind<InfoBarKind::Imbalance>(order, begin, end, day, run);
        break;
      case InfoBarKind::Runs: stop = SpanOfKind<InfoBarKind::Runs>(order, begin, end, day, run); break;
    }
    if (o_.mode == ThresholdMode::BarsPerDay) DayMeasure(order, begin, stop);
    return stop;
  }

  // The day's measure (and whether it has trades), which the thresholds of
  // the next days come from, in tick order.
  void DayMeasure(const std::size_t* order, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = order != nullptr ? order[k] : k;
      w_.dayMeasure += Measure(t_.price[i], t_.volume[i]);
      w_.dayTrades |= t_.volume[i] > 0;
    }
  }

  template <InfoBarKind kKind>
  std::size_t SpanOfKind(const std::size_t* order, std::size_t begin, std::size_t end,
                         std::uint32_t day, detail::SessionRun* run) {
    if constexpr (kKind == InfoBarKind::Threshold) {
      switch (o_.overshoot) {
        case Overshoot::Keep: return SpanOfPolicy<kKind, Overshoot::Keep>(order, begin, end, day, run);
        case Overshoot::Carry: return SpanOfPolicy<kKind, Overshoot::Carry>(order, begin, end, day, run);
        case Overshoot::Split: return SpanOfPolicy<kKind, Overshoot::Split>(order, begin, end, day, run);
      }
      return end;
    } else {
      return SpanOfPolicy<kKind, Overshoot::Keep>(order, begin, end, day, run);
    }
  }

  template <InfoBarKind kKind, Overshoot kPolicy>
  std::size_t SpanOfPolicy(const std::size_t* order, std::size_t begin, std::size_t end,
                           std::uint32_t day, detail::SessionRun* run) {
    switch (o_.clock) {
      case InfoClock::Tick: return SpanOfClock<kKind, kPolicy, InfoClock::Tick>(order, begin, end, day, run);
      case InfoClock::Volume: return SpanOfClock<kKind, kPolicy, InfoClock::Volume>(order, begin, end, day, run);
      case InfoClock::Value: return SpanOfClock<kKind, kPolicy, InfoClock::Value>(order, begin, end, day, run);
    }
    return end;
  }

  template <InfoBarKind kKind, Overshoot kPolicy, InfoClock kClock>
  std::size_t SpanOfClock(const std::size_t* order, std::size_t begin, std::size_t end,
                          std::uint32_t day, detail::SessionRun* run) {
    const int checked = run == nullptr ? kUnchecked : run->Plain() ? kPlainCheck : kFullCheck;
    switch (checked) {
      case kPlainCheck: return SpanOfCheck<kKind, kPolicy, kClock, kPlainCheck>(nullptr, begin, end, day, run);
      case kFullCheck: return SpanOfCheck<kKind, kPolicy, kClock, kFullCheck>(nullptr, begin, end, day, run);
      default: return SpanOfCheck<kKind, kPolicy, kClock, kUnchecked>(order, begin, end, day, run);
    }
  }

  // How a loop checks its ticks: not at all (they were checked before), by
  // SessionRun::Holds<true> or by Holds<false>.
  static constexpr int kUnchecked = 0, kPlainCheck = 1, kFullCheck = 2;

  template <int kCheck>
  static bool Refused(detail::SessionRun* run, std::size_t k) {
    if constexpr (kCheck == kUnchecked) {
      return false;
    } else {
      return !run->Holds<kCheck == kPlainCheck>(k) && !run->Renew(k);
    }
  }

  template <InfoBarKind kKind, Overshoot kPolicy, InfoClock kClock, int kCheck>
  std::size_t SpanOfCheck(const std::size_t* order, std::size_t begin, std::size_t end,
                          std::uint32_t day, detail::SessionRun* run) {
    const bool all = o_.fields != 0;
    if constexpr (kKind == InfoBarKind::Threshold) {
      if (!all) {
        // Without fields nothing but the bar's own sums: the trade count
        // only for a cap.
        return o_.maxTrades != 0 ? ThresholdSpan<kPolicy, kClock, true, kCheck, false>(order, begin, end, day, run)
                                 : ThresholdSpan<kPolicy, kClock, false, kCheck, false>(order, begin, end, day, run);
      }
      return ThresholdSpan<kPolicy, kClock, true, kCheck, true>(order, begin, end, day, run);
    } else {
      if (!all && (o_.mode != ThresholdMode::Ewma || (w_.expect.barTrades.Unit() && w_.expect.buyShare.Unit()))) {
        const bool learn = o_.mode == ThresholdMode::Ewma;
        if (kKind == InfoBarKind::Runs && o_.runsRule == RunsRule::Consecutive) {
          return learn ? SignedSpan<kKind, kClock, true, kCheck, RunsRule::Consecutive>(order, begin, end, day, run)
                       : SignedSpan<kKind, kClock, false, kCheck, RunsRule::Consecutive>(order, begin, end, day, run);
        }
        return learn ? SignedSpan<kKind, kClock, true, kCheck, RunsRule::Book>(order, begin, end, day, run)
                     : SignedSpan<kKind, kClock, false, kCheck, RunsRule::Book>(order, begin, end, day, run);
      }
      return all ? SpanOf<kKind, kPolicy, kClock, true, kCheck>(order, begin, end, day, run)
                 : SpanOf<kKind, kPolicy, kClock, false, kCheck>(order, begin, end, day, run);
    }
  }

  // Imbalance and runs bars without fields: as ThresholdSpan, with the tick
  // rule, the bar's statistic and (kLearn) the expectations in registers;
  // the expectations over trades learn without a branch on the side.
  template <InfoBarKind kKind, InfoClock kClock, bool kLearn, int kCheck, RunsRule kRule>
  VOKUTIL_SCALAR_LOOP std::size_t SignedSpan(
      const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day,
      detail::SessionRun* run) {
    constexpr bool kRuns = kKind == InfoBarKind::Runs;
    const double* prices = t_.price;
    const double* volumes = t_.volume;
    const std::int8_t* sides = sides_;
    const double multiplier = o_.multiplier;
    const double countZero = o_.countZeroVolume ? 1.0 : 0.0;
    const std::uint64_t cap = o_.maxTrades == 0 ? std::numeric_limits<std::uint64_t>::max() : o_.maxTrades;
    const double warmUpTrades = o_.initialExpectedTrades;
    // Runs bars keep only the sums their rule reads.
    constexpr bool book = kRule == RunsRule::Book;
    detail::SessionRun check = kCheck != kUnchecked ? *run : detail::SessionRun{};
    const auto at = [&](std::size_t k) { return kCheck != kUnchecked || order == nullptr ? k : order[k]; };
    double least = 0.0;
    bool finite = true, unordered = false;
    TickRule rule{w_.havePrevious, w_.previousPrice, w_.previousSign};
    // The EWMAs over trades each in locals of their own, so that their
    // values stay in registers; written back for Open and at the end.
    Ewma signedMeasure = w_.expect.signedMeasure, buyShare = w_.expect.buyShare;
    Ewma buyMeasure = w_.expect.buyMeasure, sellMeasure = w_.expect.sellMeasure;
    const auto keep = [&] {
      w_.expect.signedMeasure = signedMeasure;
      w_.expect.buyShare = buyShare;
      w_.expect.buyMeasure = buyMeasure;
      w_.expect.sellMeasure = sellMeasure;
    };
    std::size_t k = begin;
    while (k < end) {
      if (!w_.open) {
        if (Refused<kCheck>(&check, k)) break;
        keep();
        Open();
        OpenAt(at(k));
      }
      double high = w_.bar.high, low = w_.bar.low, volume = w_.bar.volume, measure = w_.bar.measure;
      double signedSum = w_.bar.signedSum, buySum = w_.bar.buySum, sellSum = w_.bar.sellSum, runSum = w_.bar.run;
      int runSide = w_.bar.runSide;
      std::int64_t trades = w_.bar.trades;
      const double h = w_.bar.threshold;
      const bool warmUp = w_.bar.warmUp;
      const std::size_t from = k;
      bool closes = false, reached = false;
      for (; k < end; ++k) {
        if (Refused<kCheck>(&check, k)) break;
        const std::size_t i = at(k);
        const double price = prices[i];
        const double v = volumes[i];
        unordered |= price != price;
        least = std::min(least, v);
        high = std::max(high, price);
        low = std::min(low, price);
        volume += v;
        const bool trade = v > 0;
        double m;
        if constexpr (kClock == InfoClock::Tick) {
          m = trade ? 1.0 : countZero;
        } else if constexpr (kClock == InfoClock::Volume) {
          m = v;
        } else {
          m = price * v * multiplier;
        }
        if constexpr (kClock != InfoClock::Volume) measure += m;
        trades += trade;
        const int b = rule.Sign(trade, price, sides != nullptr ? sides[i] : 0);
        const double buy = Buy(b), sell = Sell(b);
        if constexpr (kRuns) {
          if constexpr (book) {
            buySum += m * buy;
            sellSum += m * sell;
          } else if (b != 0) {
            // A run goes on on the same side and starts again at m on the
            // other; the measures are 0 or above, so a run of 0 * 0.0 adds
            // +0. runSum * 1.0 or runSum * 0.0, chosen without a branch.
            runSum = m + Choose(b == runSide, runSum, runSum * 0.0);
            runSide = b;
          }
          if constexpr (kLearn) {
            // Mostly every trade has a side, so this branch is foreseen.
            if (b != 0) buyShare.Add(buy);
            buyMeasure.AddIf(b > 0, m);
            sellMeasure.AddIf(b < 0, m);
          }
        } else {
          signedSum += b * m;
          if constexpr (kLearn) {
            if (trade) signedMeasure.Add(b * m);
          }
        }
        if (warmUp) {
          reached = static_cast<double>(trades) >= warmUpTrades;
        } else if constexpr (kRuns) {
          reached = (book ? std::max(buySum, sellSum) : runSum) >= h;
        } else {
          reached = std::fabs(signedSum) >= h;
        }
        if (reached || static_cast<std::uint64_t>(trades) >= cap) {
          closes = true;
          ++k;
          break;
        }
      }
      if (k > from) {
        w_.bar.signedSum = signedSum;
        w_.bar.buySum = buySum;
        w_.bar.sellSum = sellSum;
        w_.bar.run = runSum;
        w_.bar.runSide = runSide;
        finite &= Settle(from, k, at(k - 1), day, high, low, volume, kClock == InfoClock::Volume ? volume : measure, trades);
      }
      if (closes) {
        if (!reached) w_.bar.flags |= InfoBarCapped;
        Close();
      } else if (k < end) {
        break;  // the check refused tick k
      }
    }
    if constexpr (kCheck != kUnchecked) *run = check;
    keep();
    w_.havePrevious = rule.havePrevious;
    w_.previousPrice = rule.previousPrice;
    w_.previousSign = rule.previousSign;
    valid_ &= !unordered && least >= 0 && finite;
    return k;
  }

  // The first tick of a bar that opened, for the loops below.
  void OpenAt(std::size_t i) {
    w_.bar.open = w_.bar.high = w_.bar.low = t_.price[i];
    w_.bar.first = i;
  }

  // The loops' sums back into the bar after the ticks [from, k) (the last
  // tick `last`); whether the volume and the extremes are finite.
  bool Settle(std::size_t from, std::size_t k, std::size_t last, std::uint32_t day, double high,
              double low, double volume, double measure, std::int64_t trades) {
    w_.bar.high = high;
    w_.bar.low = low;
    w_.bar.close = t_.price[last];
    w_.bar.last = last;
    w_.bar.volume = volume;
    w_.bar.measure = measure;
    w_.bar.trades = trades;
    w_.bar.ticks += static_cast<std::int64_t>(k - from);
    w_.bar.ownTicks += k - from;
    w_.bar.tradeDay = day;
    return std::isfinite(volume) && std::isfinite(high) && std::isfinite(low);
  }

  // Threshold bars (keep or carry) without fields: a bar opens outside the
  // loop, and the loop folds the ticks into it (checking each with `run`)
  // until it closes, with only the bar's own sums in registers. A price that
  // is not a number shows in `unordered`; a volume that is not finite leaves
  // the bar's volume so, and one below 0 the least volume. On the tick clock
  // (keep) the measure is a count of 1.0s, exact as a whole number, so it is
  // counted as one and compared with the least whole number at or above theta.
  template <Overshoot kPolicy, InfoClock kClock, bool kTrades, int kCheck, bool kFields>
  VOKUTIL_SCALAR_LOOP std::size_t ThresholdSpan(const std::size_t* order, std::size_t begin, std::size_t end,
                            std::uint32_t day, detail::SessionRun* run) {
    constexpr bool carry = kPolicy == Overshoot::Carry;
    constexpr bool split = kPolicy == Overshoot::Split;
    const double* prices = t_.price;
    const double* volumes = t_.volume;
    const double multiplier = o_.multiplier;
    const double countZero = o_.countZeroVolume ? 1.0 : 0.0;
    const bool countsZero = o_.countZeroVolume;
    const std::uint64_t cap = o_.maxTrades == 0 ? std::numeric_limits<std::uint64_t>::max() : o_.maxTrades;
    const double theta = w_.theta;
    const std::int8_t* sides = sides_;
    detail::SessionRun check = kCheck != kUnchecked ? *run : detail::SessionRun{};
    const auto at = [&](std::size_t k) { return kCheck != kUnchecked || order == nullptr ? k : order[k]; };
    double least = 0.0;
    bool finite = true, unordered = false;
    double scopeSum = w_.scopeSum;
    TickRule rule{w_.havePrevious, w_.previousPrice, w_.previousSign};
    std::size_t k = begin;
    while (k < end) {
      if (!w_.open) {
        if (Refused<kCheck>(&check, k)) break;
        w_.scopeSum = scopeSum;
        Open();
        OpenAt(at(k));
      }
      double high = w_.bar.high, low = w_.bar.low, volume = w_.bar.volume, measure = w_.bar.measure;
      std::int64_t trades = w_.bar.trades;
      const double barId = w_.bar.barId, barTheta = w_.bar.threshold;
      double limit = 0.0;
      const bool compare = carry && CarryLimit(barId, theta, limit);
      constexpr bool kCount = kClock == InfoClock::Tick && !carry;
      // Thresholds are finite and above 0; 2^62 stands for any beyond reach.
      const std::int64_t need = kCount && barTheta < 0x1p62 ? static_cast<std::int64_t>(std::ceil(barTheta))
                                                            : std::int64_t{1} << 62;
      std::int64_t count = static_cast<std::int64_t>(measure);
      double turnover = w_.bar.turnover, buyVolume = w_.bar.buyVolume, sellVolume = w_.bar.sellVolume;
      double signedSum = w_.bar.signedSum;
      const std::size_t from = k;
      bool closes = false, reached = false, cuts = false;
      for (; k < end; ++k) {
        if (Refused<kCheck>(&check, k)) break;
        const std::size_t i = at(k);
        const double price = prices[i];
        const double v = volumes[i];
        double m;
        if constexpr (kClock == InfoClock::Tick) {
          m = v > 0 ? 1.0 : countZero;
        } else if constexpr (kClock == InfoClock::Volume) {
          m = v;
        } else {
          m = price * v * multiplier;
        }
        if constexpr (split) {
          // A trade that does not fit is cut below (split bars check their
          // ticks before they are made).
          if (m > 0 && (kClock == InfoClock::Volume ? volume : measure) + m >= barTheta) {
            cuts = true;
            break;
          }
        }
        unordered |= price != price;
        least = std::min(least, v);
        high = std::max(high, price);
        low = std::min(low, price);
        volume += v;
        if constexpr (kClock == InfoClock::Value && !carry) measure += m;
        if constexpr (kTrades) trades += v > 0;
        if constexpr (kFields) {
          const int b = rule.Sign(v > 0, price, sides != nullptr ? sides[i] : 0);
          // On the value clock the measure is the turnover.
          turnover += kClock == InfoClock::Value ? m : price * v * multiplier;
          buyVolume += v * Buy(b);
          sellVolume += v * Sell(b);
          signedSum += b * m;
        }
        if constexpr (carry) {
          scopeSum += m;
          reached = compare ? scopeSum >= limit : std::floor(scopeSum / theta) > barId;
        } else if constexpr (kCount) {
          count += (v > 0) | countsZero;
          reached = count >= need;
        } else {
          reached = (kClock == InfoClock::Volume ? volume : measure) >= barTheta;
        }
        if (reached || (kTrades && static_cast<std::uint64_t>(trades) >= cap)) {
          closes = true;
          ++k;
          break;
        }
      }
      if (k > from) {
        if constexpr (kCount) measure = static_cast<double>(count);
        w_.bar.turnover = turnover;
        w_.bar.buyVolume = buyVolume;
        w_.bar.sellVolume = sellVolume;
        w_.bar.signedSum = signedSum;
        finite &= Settle(from, k, at(k - 1), day, high, low, volume, kClock == InfoClock::Volume ? volume : measure, trades);
      }
      if (cuts) {
        const std::size_t i = at(k);
        const double price = prices[i], v = volumes[i];
        const int b = kFields ? rule.Sign(v > 0, price, sides != nullptr ? sides[i] : 0) : 0;
        SplitTick(i, day, price, v, kClock == InfoClock::Volume ? v : price * v * multiplier, b);
        ++k;
      } else if (closes) {
        if (!reached) w_.bar.flags |= InfoBarCapped;
        Close();
      } else if (k < end) {
        break;  // the check refused tick k
      }
    }
    if constexpr (kCheck != kUnchecked) *run = check;
    w_.scopeSum = scopeSum;
    w_.havePrevious = rule.havePrevious;
    w_.previousPrice = rule.previousPrice;
    w_.previousSign = rule.previousSign;
    valid_ &= !unordered && least >= 0 && finite;
    return k;
  }

  // Imbalance and runs bars with fields, or with EWMAs whose weights do not
  // add up to exactly 1: the forming bar and the running sums are held in
  // locals; opening and closing a bar go through the members.
  template <InfoBarKind kKind, Overshoot kPolicy, InfoClock kClock, bool kFields, int kCheck>
  std::size_t SpanOf(const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day,
                     detail::SessionRun* run) {
    static_assert(kKind != InfoBarKind::Threshold && kPolicy == Overshoot::Keep);
    constexpr bool kRuns = kKind == InfoBarKind::Runs;
    constexpr bool kSigned = kFields || kKind == InfoBarKind::Imbalance;
    const bool learn = o_.mode == ThresholdMode::Ewma;
    const double multiplier = o_.multiplier;
    const std::uint64_t maxTrades = o_.maxTrades;
    const double countZero = o_.countZeroVolume ? 1.0 : 0.0;
    const double* prices = t_.price;
    const double* volumes = t_.volume;
    const std::int8_t* sides = sides_;
    Forming f = w_.bar;
    f.tradeDay = day;
    // The sums of every tick live in registers, in f only across a call.
    double high = f.high, low = f.low, close = f.close, volume = f.volume, measure = f.measure;
    std::int64_t ticks = f.ticks, trades = f.trades;
    std::size_t last = f.last;
    const auto store = [&] {
      f.high = high;
      f.low = low;
      f.close = close;
      f.volume = volume;
      f.measure = kClock == InfoClock::Volume ? volume : measure;
      f.ownTicks += static_cast<std::size_t>(ticks - f.ticks);
      f.ticks = ticks;
      f.trades = trades;
      f.last = last;
    };
    const auto load = [&] {
      high = f.high;
      low = f.low;
      close = f.close;
      volume = f.volume;
      measure = f.measure;
      ticks = f.ticks;
      trades = f.trades;
      last = f.last;
    };
    bool open = w_.open;
    // NaN unless every price and volume is finite; the least volume.
    double poison = 0.0;
    double least = 0.0;
    double scopeSum = w_.scopeSum;
    bool havePrevious = w_.havePrevious;
    double previousPrice = w_.previousPrice;
    int previousSign = w_.previousSign;
    std::size_t k = begin;
    for (; k < end; ++k) {
      if (Refused<kCheck>(run, k)) break;
      const std::size_t i = kCheck != kUnchecked || order == nullptr ? k : order[k];
      const double price = prices[i];
      const double v = volumes[i];
      poison += (price - price) + (v - v);
      least = std::min(least, v);
      const bool trade = v > 0;
      double m;
      if constexpr (kClock == InfoClock::Tick) {
        m = trade ? 1.0 : countZero;
      } else if constexpr (kClock == InfoClock::Volume) {
        m = v;
      } else {
        m = price * v * multiplier;
      }
      int b = 0;
      if (trade) {
        // The side where given, else the tick rule.
        b = detail::SignedTick(price, sides != nullptr ? sides[i] : 0, havePrevious, previousPrice,
                               previousSign);
      }
      if (!open) {
        // The bar opens, and takes its threshold, before the tick is learnt from.
        w_.scopeSum = scopeSum;
        Open();
        f = w_.bar;
        f.tradeDay = day;
        f.open = price;
        f.first = i;
        load();
        high = low = price;
        open = true;
      }
      high = std::max(high, price);
      low = std::min(low, price);
      close = price;
      last = i;
      ++ticks;
      trades += trade;
      volume += v;
      if constexpr (kClock != InfoClock::Volume) measure += m;
      if constexpr (kFields) {
        // On the value clock the measure is the turnover.
        f.turnover += kClock == InfoClock::Value ? m : price * v * multiplier;
        // Signs flip at random in a feed, so the sums take them without
        // branches: b is 0 for a tick that is no trade, and x * 1.0 is x.
        f.buyVolume += v * static_cast<double>(b > 0);
        f.sellVolume += v * static_cast<double>(b < 0);
      }
      if constexpr (kSigned) f.signedSum += b * m;
      if constexpr (kRuns) {
        f.buySum += m * static_cast<double>(b > 0);
        f.sellSum += m * static_cast<double>(b < 0);
        if (b != 0) {
          // A run goes on on the same side and starts again at m on the other;
          // the measures are 0 or above, so a run of 0 * 0.0 adds +0.
          f.run = m + f.run * static_cast<double>(b == f.runSide);
          f.runSide = b;
        }
      }
      if (learn && trade) w_.expect.Trade(kKind, b, m);
      f.trades = trades;
      const bool reached = Reached(f);
      if (reached || (maxTrades != 0 && static_cast<std::uint64_t>(trades) >= maxTrades)) {
        if (!reached) f.flags |= InfoBarCapped;
        store();
        w_.bar = f;
        Close();
        open = false;
      }
    }
    store();
    w_.bar = f;
    w_.open = open;
    valid_ &= poison == 0 && least >= 0;
    w_.scopeSum = scopeSum;
    w_.havePrevious = havePrevious;
    w_.previousPrice = previousPrice;
    w_.previousSign = previousSign;
    return k;
  }

  // Cuts a trade at each theta: every part but the last fills a bar, and
  // each part keeps the trade's price.
  void SplitTick(std::size_t i, std::uint32_t day, double price, double volume, double m, int b) {
    double rest = m;
    bool owned = true;
    while (rest > 0) {
      if (!w_.open) Open();
      const double room = w_.bar.threshold - w_.bar.measure;
      const bool fills = rest >= room;
      const double part = fills ? room : rest;
      const bool whole = owned && part == m;
      const double partVolume = whole                           ? volume
                                : o_.clock == InfoClock::Volume ? part
                                                                : part / (price * o_.multiplier);
      if (!whole) w_.bar.flags |= InfoBarSplit;
      Fold(w_.bar, i, day, price, partVolume, part, b, owned);
      owned = false;
      rest -= part;
      if (fills) {
        w_.bar.measure = w_.bar.threshold;
        Close();
      } else if (Capped(w_.bar)) {
        w_.bar.flags |= InfoBarCapped;
        Close();
      }
    }
  }

  void Emit() {
    AppendBar(o_, w_.bar, t_, openInterest_, out_);
    Count(w_.bar);
  }

  void Count(const Forming& f) {
    w_.tally.summary.used += f.ownTicks;
    ++w_.tally.summary.bars;
    if (!w_.dayHasBar) ++w_.tally.summary.tradingDays;
    w_.dayHasBar = true;
  }

  const TickColumns& t_;
  const InfoBarOptions& o_;
  const detail::InfoSetup& setup_;
  const std::int8_t* sides_;
  const double* openInterest_;
  InfoBarColumns& out_;
  detail::InfoWalk& w_;
  bool valid_ = true;
};

}  // namespace

namespace detail {

InfoSetup::InfoSetup(const InfoBarOptions& o) : options(o), dayThresholds(o.dayThresholds) {
  std::sort(dayThresholds.begin(), dayThresholds.end());
}

bool WalkInfoBars(const InfoSetup& setup, InfoWalk& walk, const TickColumns& ticks, const std::int8_t* sides,
                  const double* openInterest, TickPlacer& placer, InfoBarColumns& out, bool ends, bool& valid,
                  std::size_t* lastFolded) {
  Builder builder(setup, walk, ticks, sides, openInterest, out);
  const bool walked = builder.Run(placer, ends, lastFolded);
  valid = valid && builder.Valid();
  return walked;
}

void EndInfoScope(const InfoSetup& setup, InfoWalk& walk, InfoBarColumns& out) {
  Builder(setup, walk, TickColumns{}, nullptr, nullptr, out).EndScope();
}

void EndInfoWalk(const InfoSetup& setup, InfoWalk& walk, InfoBarColumns& out) {
  Builder(setup, walk, TickColumns{}, nullptr, nullptr, out).End();
}

void HoldInfoBar(InfoWalk& walk, const TickColumns& ticks, const double* openInterest) {
  Forming& f = walk.bar;
  if (!walk.open) return;
  if (f.first != Forming::kHeld) {
    f.firstTime = FieldTime(ticks, f.first);
    f.first = Forming::kHeld;
  }
  if (f.last != Forming::kHeld) {
    f.lastDate = ticks.calendarDate[f.last];
    f.lastClock = ticks.timeOfDay[f.last];
    f.lastTime = FieldTime(ticks, f.last);
    f.lastOpenInterest = openInterest != nullptr ? openInterest[f.last] : 0.0;
    f.last = Forming::kHeld;
  }
}

void AppendFormingBar(const InfoSetup& setup, const InfoWalk& walk, InfoBarColumns& out) {
  if (walk.open) AppendBar(setup.options, walk.bar, TickColumns{}, nullptr, out);
}

}  // namespace detail
}  // namespace KUtil
