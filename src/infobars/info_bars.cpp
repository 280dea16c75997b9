// Information bars over a whole history: one pass over the placed ticks,
// with a scope (trading day, session or history) that resets the
// accumulators, the tick rule and the expectations, and one rule per bar
// kind for when the forming bar closes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "infobars/bar_fields.h"
#include "infobars/info_bars.h"
#include "trading/trading.h"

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


[[noreturn]] void Refuse(const char* option, const std::string& what) {
  throw std::invalid_argument(std::string("InfoBarOptions.") + option + ": " + what);
}

bool Positive(double x) { return std::isfinite(x) && x > 0; }

std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", x);
  return text;
}

void RequirePositive(const char* option, double x) {
  if (!Positive(x)) Refuse(option, Number(x) + " is not a finite number above 0");
}

// c ? a : b by the bits, which the compiler keeps free of a branch (a
// branch on the side of a trade is a coin toss).
inline double Choose(bool c, double a, double b) {
#if defined(__SSE2__)
  // In the vector registers, where the values live.
  const __m128d mask = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<std::int64_t>(c)));
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(a)), _mm_andnot_pd(mask, _mm_set_sd(b))));
#else
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
  const std::uint64_t z = (x & mask) | (y & ~mask);
  double r;
  std::memcpy(&r, &z, sizeof r);
  return r;
#endif
}

// An EWMA as pandas ewm(span, adjust=False).mean() computes it, operation for
// operation: the first value starts it, and each later one gives
// ((1 - a) y + a x) / ((1 - a) + a), skipped when y == x.
class Ewma {
 public:
  explicit Ewma(double span = 1.0)
      : alpha_(2.0 / (span + 1.0)), old_(1.0 - alpha_), weight_(old_ + alpha_) {}
  void Add(double x) {
    if (!has_) {
      value_ = x;
      has_ = true;
    } else if (value_ != x) {
      // Mostly the weights add up to exactly 1, and dividing by 1 changes nothing.
      const double sum = old_ * value_ + alpha_ * x;
      value_ = weight_ == 1.0 ? sum : sum / weight_;
    }
  }
  // Add(x) when `when`, else nothing, without a branch, for weights that
  // add up to exactly 1 (Unit()).
  void AddIf(bool when, double x) {
    const double next = old_ * value_ + alpha_ * x;
    const double updated = !has_ ? x : value_ != x ? next : value_;
    value_ = Choose(when, updated, value_);
    has_ |= when;
  }
  bool Unit() const { return weight_ == 1.0; }
  bool Has() const { return has_; }
  double Value() const { return has_ ? value_ : 0.0; }

 private:
  double alpha_, old_, weight_;
  double value_ = 0.0;
  bool has_ = false;
};

// What the EWMA thresholds of imbalance and runs bars learn from the trades.
struct Expectations {
  Ewma barTrades, signedMeasure, buyShare, buyMeasure, sellMeasure;

  explicit Expectations(const InfoBarOptions& o)
      : barTrades(o.barSpan), signedMeasure(o.tradeSpan), buyShare(o.tradeSpan),
        buyMeasure(o.tradeSpan), sellMeasure(o.tradeSpan) {}

  // A trade, learnt by the EWMAs that H of `kind` reads.
  void Trade(InfoBarKind kind, int b, double m) {
    if (kind == InfoBarKind::Imbalance) {
      signedMeasure.Add(b * m);
      return;
    }
    if (b != 0) buyShare.Add(b > 0 ? 1.0 : 0.0);
    if (b > 0) buyMeasure.Add(m);
    if (b < 0) sellMeasure.Add(m);
  }
};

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

// The bar being formed.
struct Forming {
  std::int64_t ticks = 0;
  std::int64_t trades = 0;
  std::size_t ownTicks = 0;  // ticks that entered no bar before this one
  double volume = 0.0, turnover = 0.0, buyVolume = 0.0, sellVolume = 0.0;
  double open = 0.0, high = 0.0, low = 0.0, close = 0.0;
  double measure = 0.0;    // the clock's sum
  double signedSum = 0.0;  // sum of b * measure
  double buySum = 0.0, sellSum = 0.0;
  double run = 0.0;
  int runSide = 0;
  double threshold = InvalidDoubleValue;
  double barId = 0.0;  // carry: floor(C / theta) when the bar opened
  bool warmUp = false;
  std::int32_t flags = RealBarFlag;
  std::size_t first = 0, last = 0;  // indexes of the first and last tick
  std::uint32_t tradeDay = 0;
};

class Builder {
 public:
  Builder(const TickColumns& ticks, const InfoBarOptions& o, const std::int8_t* sides,
          const double* openInterest, InfoBarsResult& out)
      : t_(ticks), o_(o), sides_(sides), openInterest_(openInterest), out_(out), expect_(o) {
    for (const auto& [date, theta] : o.dayThresholds) dayThreshold_.push_back({date, theta});
    std::sort(dayThreshold_.begin(), dayThreshold_.end());
  }

  // Whether every tick folded had a finite price and a finite volume 0 or above.
  bool Valid() const { return valid_; }

  // False when the placer finds that the ticks go back (the bars so far are
  // then not to be used).
  bool Run(detail::TickPlacer& placer) {
    const bool walked = placer.Run([this](const std::size_t* order, std::size_t begin, std::size_t end,
                      std::uint32_t day, std::uint32_t session, detail::SessionRun* run) {
      const bool first = day_ == InvalidValue;
      const bool newDay = day != day_;
      const bool newScope = first || (o_.scope == InfoScope::TradingDay && newDay) ||
                            (o_.scope == InfoScope::Session && (newDay || session != session_));
      if (newScope && !first) EndScope();
      if (newDay) StartDay(day);
      if (newScope) StartScope();
      session_ = session;
      return Span(order, begin, end, day, run);
    });
    if (!walked) return false;
    if (day_ != InvalidValue) {
      EndScope();
      EndDay();
    }
    return true;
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
    if (day_ != InvalidValue) EndDay();
    day_ = tradeDay;
    dayMeasure_ = 0.0;
    dayTrades_ = false;
    dayHasBar_ = false;
    theta_ = DayThreshold(tradeDay);
  }

  void EndDay() {
    if (o_.mode != ThresholdMode::BarsPerDay || !dayTrades_) return;
    history_.push_back(dayMeasure_);
    if (history_.size() > o_.lookbackDays) history_.pop_front();
  }

  double DayThreshold(std::uint32_t tradeDay) const {
    switch (o_.mode) {
      case ThresholdMode::Fixed: return o_.threshold;
      case ThresholdMode::PerDay: {
        const auto it = std::lower_bound(dayThreshold_.begin(), dayThreshold_.end(),
                                         std::pair<std::uint32_t, double>{tradeDay, -INFINITY});
        if (it == dayThreshold_.end() || it->first != tradeDay) {
          Refuse("dayThresholds", "no threshold for trading day " + std::to_string(tradeDay));
        }
        return it->second;
      }
      case ThresholdMode::BarsPerDay: {
        if (history_.empty()) return o_.initialThreshold;
        double sum = 0.0;
        for (const double m : history_) sum += m;
        const double theta = sum / (static_cast<double>(history_.size()) * o_.barsPerDay);
        if (!Positive(theta)) {
          Refuse("barsPerDay", "the previous trading days of " + std::to_string(tradeDay) +
                                   " measure " + Number(sum) + ", no threshold above 0");
        }
        return theta;
      }
      case ThresholdMode::Ewma: return 0.0;
    }
    return 0.0;
  }

  void StartScope() {
    scopeSum_ = 0.0;
    havePrevious_ = false;
    previousPrice_ = 0.0;
    previousSign_ = 0;
    if (!o_.carryExpectations) expect_ = Expectations(o_);
    open_ = false;
  }

  void EndScope() {
    if (!open_) return;
    if (o_.keepPartial) {
      bar_.flags |= InfoBarPartial;
      ++out_.partialBars;
      Emit();
    } else {
      ++out_.droppedBars;
      out_.droppedTicks += bar_.ownTicks;
    }
    open_ = false;
  }

  // The threshold of a bar that opens now.
  void Open() {
    bar_ = Forming{};
    open_ = true;
    if (o_.mode != ThresholdMode::Ewma) {
      bar_.threshold = theta_;
    } else if (!expect_.barTrades.Has()) {
      bar_.warmUp = true;
      bar_.flags |= InfoBarWarmUp;
    } else {
      const double trades = std::clamp(expect_.barTrades.Value(), o_.minExpectedTrades,
                                       o_.maxExpectedTrades);
      const double per = o_.kind == InfoBarKind::Imbalance
                             ? std::fabs(expect_.signedMeasure.Value())
                             : std::max(expect_.buyShare.Value() * expect_.buyMeasure.Value(),
                                        (1.0 - expect_.buyShare.Value()) * expect_.sellMeasure.Value());
      bar_.threshold = std::max(o_.hMin, trades * per);
    }
    if (o_.overshoot == Overshoot::Carry) bar_.barId = std::floor(scopeSum_ / theta_);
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

  double Statistic(const Forming& f) const {
    if (o_.kind == InfoBarKind::Runs) {
      return o_.runsRule == RunsRule::Book ? std::max(f.buySum, f.sellSum) : f.run;
    }
    return f.signedSum;
  }

  // Whether bar f closes after the tick just folded; C is the scope's sum.
  bool Reached(const Forming& f, double scopeSum) const {
    if (f.warmUp) return static_cast<double>(f.trades) >= o_.initialExpectedTrades;
    switch (o_.kind) {
      case InfoBarKind::Threshold:
        return o_.overshoot == Overshoot::Carry ? std::floor(scopeSum / theta_) > f.barId
                                                : f.measure >= f.threshold;
      case InfoBarKind::Imbalance: return std::fabs(f.signedSum) >= f.threshold;
      case InfoBarKind::Runs: return Statistic(f) >= f.threshold;
    }
    return false;
  }

  bool Capped(const Forming& f) const {
    return o_.maxTrades != 0 && static_cast<std::uint64_t>(f.trades) >= o_.maxTrades;
  }

  void Close() {
    expect_.barTrades.Add(static_cast<double>(bar_.trades));
    Emit();
    open_ = false;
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
      dayMeasure_ += Measure(t_.price[i], t_.volume[i]);
      dayTrades_ |= t_.volume[i] > 0;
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
      if (!all && (o_.mode != ThresholdMode::Ewma || (expect_.barTrades.Unit() && expect_.buyShare.Unit()))) {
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
    TickRule rule{havePrevious_, previousPrice_, previousSign_};
    // The EWMAs over trades each in locals of their own, so that their
    // values stay in registers; written back for Open and at the end.
    Ewma signedMeasure = expect_.signedMeasure, buyShare = expect_.buyShare;
    Ewma buyMeasure = expect_.buyMeasure, sellMeasure = expect_.sellMeasure;
    const auto keep = [&] {
      expect_.signedMeasure = signedMeasure;
      expect_.buyShare = buyShare;
      expect_.buyMeasure = buyMeasure;
      expect_.sellMeasure = sellMeasure;
    };
    std::size_t k = begin;
    while (k < end) {
      if (!open_) {
        if (Refused<kCheck>(&check, k)) break;
        keep();
        Open();
        OpenAt(at(k));
      }
      double high = bar_.high, low = bar_.low, volume = bar_.volume, measure = bar_.measure;
      double signedSum = bar_.signedSum, buySum = bar_.buySum, sellSum = bar_.sellSum, runSum = bar_.run;
      int runSide = bar_.runSide;
      std::int64_t trades = bar_.trades;
      const double h = bar_.threshold;
      const bool warmUp = bar_.warmUp;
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
        bar_.signedSum = signedSum;
        bar_.buySum = buySum;
        bar_.sellSum = sellSum;
        bar_.run = runSum;
        bar_.runSide = runSide;
        finite &= Settle(from, k, at(k - 1), day, high, low, volume, kClock == InfoClock::Volume ? volume : measure, trades);
      }
      if (closes) {
        if (!reached) bar_.flags |= InfoBarCapped;
        Close();
      } else if (k < end) {
        break;  // the check refused tick k
      }
    }
    if constexpr (kCheck != kUnchecked) *run = check;
    keep();
    havePrevious_ = rule.havePrevious;
    previousPrice_ = rule.previousPrice;
    previousSign_ = rule.previousSign;
    valid_ &= !unordered && least >= 0 && finite;
    return k;
  }

  // The first tick of a bar that opened, for the loops below.
  void OpenAt(std::size_t i) {
    bar_.open = bar_.high = bar_.low = t_.price[i];
    bar_.first = i;
  }

  // The loops' sums back into the bar after the ticks [from, k) (the last
  // tick `last`); whether the volume and the extremes are finite.
  bool Settle(std::size_t from, std::size_t k, std::size_t last, std::uint32_t day, double high,
              double low, double volume, double measure, std::int64_t trades) {
    bar_.high = high;
    bar_.low = low;
    bar_.close = t_.price[last];
    bar_.last = last;
    bar_.volume = volume;
    bar_.measure = measure;
    bar_.trades = trades;
    bar_.ticks += static_cast<std::int64_t>(k - from);
    bar_.ownTicks += k - from;
    bar_.tradeDay = day;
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
    const double theta = theta_;
    const std::int8_t* sides = sides_;
    detail::SessionRun check = kCheck != kUnchecked ? *run : detail::SessionRun{};
    const auto at = [&](std::size_t k) { return kCheck != kUnchecked || order == nullptr ? k : order[k]; };
    double least = 0.0;
    bool finite = true, unordered = false;
    double scopeSum = scopeSum_;
    TickRule rule{havePrevious_, previousPrice_, previousSign_};
    std::size_t k = begin;
    while (k < end) {
      if (!open_) {
        if (Refused<kCheck>(&check, k)) break;
        scopeSum_ = scopeSum;
        Open();
        OpenAt(at(k));
      }
      double high = bar_.high, low = bar_.low, volume = bar_.volume, measure = bar_.measure;
      std::int64_t trades = bar_.trades;
      const double barId = bar_.barId, barTheta = bar_.threshold;
      double limit = 0.0;
      const bool compare = carry && CarryLimit(barId, theta, limit);
      constexpr bool kCount = kClock == InfoClock::Tick && !carry;
      // Thresholds are finite and above 0; 2^62 stands for any beyond reach.
      const std::int64_t need = kCount && barTheta < 0x1p62 ? static_cast<std::int64_t>(std::ceil(barTheta))
                                                            : std::int64_t{1} << 62;
      std::int64_t count = static_cast<std::int64_t>(measure);
      double turnover = bar_.turnover, buyVolume = bar_.buyVolume, sellVolume = bar_.sellVolume;
      double signedSum = bar_.signedSum;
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
        bar_.turnover = turnover;
        bar_.buyVolume = buyVolume;
        bar_.sellVolume = sellVolume;
        bar_.signedSum = signedSum;
        finite &= Settle(from, k, at(k - 1), day, high, low, volume, kClock == InfoClock::Volume ? volume : measure, trades);
      }
      if (cuts) {
        const std::size_t i = at(k);
        const double price = prices[i], v = volumes[i];
        const int b = kFields ? rule.Sign(v > 0, price, sides != nullptr ? sides[i] : 0) : 0;
        SplitTick(i, day, price, v, kClock == InfoClock::Volume ? v : price * v * multiplier, b);
        ++k;
      } else if (closes) {
        if (!reached) bar_.flags |= InfoBarCapped;
        Close();
      } else if (k < end) {
        break;  // the check refused tick k
      }
    }
    if constexpr (kCheck != kUnchecked) *run = check;
    scopeSum_ = scopeSum;
    havePrevious_ = rule.havePrevious;
    previousPrice_ = rule.previousPrice;
    previousSign_ = rule.previousSign;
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
    Forming f = bar_;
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
    bool open = open_;
    // NaN unless every price and volume is finite; the least volume.
    double poison = 0.0;
    double least = 0.0;
    double scopeSum = scopeSum_;
    bool havePrevious = havePrevious_;
    double previousPrice = previousPrice_;
    int previousSign = previousSign_;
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
        scopeSum_ = scopeSum;
        Open();
        f = bar_;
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
      if (learn && trade) expect_.Trade(kKind, b, m);
      f.trades = trades;
      const bool reached = Reached(f, scopeSum);
      if (reached || (maxTrades != 0 && static_cast<std::uint64_t>(trades) >= maxTrades)) {
        if (!reached) f.flags |= InfoBarCapped;
        store();
        bar_ = f;
        Close();
        open = false;
      }
    }
    store();
    bar_ = f;
    open_ = open;
    valid_ &= poison == 0 && least >= 0;
    scopeSum_ = scopeSum;
    havePrevious_ = havePrevious;
    previousPrice_ = previousPrice;
    previousSign_ = previousSign;
    return k;
  }

  // Cuts a trade at each theta: every part but the last fills a bar, and
  // each part keeps the trade's price.
  void SplitTick(std::size_t i, std::uint32_t day, double price, double volume, double m, int b) {
    double rest = m;
    bool owned = true;
    while (rest > 0) {
      if (!open_) Open();
      const double room = bar_.threshold - bar_.measure;
      const bool fills = rest >= room;
      const double part = fills ? room : rest;
      const bool whole = owned && part == m;
      const double partVolume = whole                           ? volume
                                : o_.clock == InfoClock::Volume ? part
                                                                : part / (price * o_.multiplier);
      if (!whole) bar_.flags |= InfoBarSplit;
      Fold(bar_, i, day, price, partVolume, part, b, owned);
      owned = false;
      rest -= part;
      if (fills) {
        bar_.measure = bar_.threshold;
        Close();
      } else if (Capped(bar_)) {
        bar_.flags |= InfoBarCapped;
        Close();
      }
    }
  }

  void Emit() {
    const Forming& f = bar_;
    BarColumns& c = out_.bars.bars;
    c.tradeDate.push_back(f.tradeDay);
    c.calendarDate.push_back(t_.calendarDate[f.last]);
    c.timeOfDay.push_back(t_.timeOfDay[f.last]);
    c.open.push_back(f.open);
    c.high.push_back(f.high);
    c.low.push_back(f.low);
    c.close.push_back(f.close);
    c.volume.push_back(f.volume);
    c.flags.push_back(f.flags);
    const std::uint32_t asked = o_.fields;
    if (asked == 0) return Count(f);
    InfoBarColumns& x = out_.bars;
    const detail::FieldSums sums{f.turnover, f.buyVolume, f.sellVolume, f.trades, f.ticks};
    detail::PushFields(x, asked, sums, f.volume, o_.multiplier, detail::FieldTime(t_, f.first),
                       detail::FieldTime(t_, f.last),
                       asked & InfoFieldOpenInterest ? openInterest_[f.last] : 0.0);
    if (asked & InfoFieldImbalance) x.imbalance.push_back(Statistic(f));
    if (asked & InfoFieldThreshold) x.threshold.push_back(f.threshold);
    Count(f);
  }

  void Count(const Forming& f) {
    out_.summary.used += f.ownTicks;
    ++out_.summary.bars;
    if (!dayHasBar_) ++out_.summary.tradingDays;
    dayHasBar_ = true;
  }

  const TickColumns& t_;
  const InfoBarOptions& o_;
  const std::int8_t* sides_;
  const double* openInterest_;
  InfoBarsResult& out_;
  std::vector<std::pair<std::uint32_t, double>> dayThreshold_;

  std::uint32_t day_ = InvalidValue;
  std::uint32_t session_ = 0;
  double theta_ = 0.0;
  double dayMeasure_ = 0.0;
  bool dayTrades_ = false;
  bool dayHasBar_ = false;
  std::deque<double> history_;  // the measure of the last trading days with trades

  double scopeSum_ = 0.0;  // C: the measure so far in the scope
  bool havePrevious_ = false;
  double previousPrice_ = 0.0;
  int previousSign_ = 0;
  Expectations expect_;
  bool open_ = false;
  Forming bar_;
  bool valid_ = true;
};

// Throws for the first bad tick; with sidesOnly the prices and volumes are
// taken as checked elsewhere unless a side is bad.
void CheckTicks(const TickColumns& ticks, const std::int8_t* sides, bool sidesOnly = false) {
  if (ticks.count == 0) return;
  detail::CheckTickColumns(ticks, "BuildInfoBars");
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
      throw std::invalid_argument("BuildInfoBars: tick " + std::to_string(i) + ": " + field + " " +
                                  what);
    };
    if (!std::isfinite(p)) where("price", "is not a finite number");
    if (!(std::isfinite(v) && v >= 0)) where("volume", "is not a finite number 0 or above");
    if (sides != nullptr && (sides[i] < -1 || sides[i] > 1)) {
      where("side", std::to_string(int{sides[i]}) + " is not -1, 0 or 1");
    }
  }
}

}  // namespace

void CheckInfoBarOptions(const InfoBarOptions& o) {
  const bool threshold = o.kind == InfoBarKind::Threshold;
  if (static_cast<std::uint32_t>(o.kind) > 2) Refuse("kind", "unknown bar kind");
  if (static_cast<std::uint32_t>(o.clock) > 2) Refuse("clock", "unknown clock");
  if (static_cast<std::uint32_t>(o.overshoot) > 2) Refuse("overshoot", "unknown policy");
  if (static_cast<std::uint32_t>(o.runsRule) > 1) Refuse("runsRule", "unknown rule");
  if (static_cast<std::uint32_t>(o.scope) > 2) Refuse("scope", "unknown scope");
  if (static_cast<std::uint32_t>(o.mode) > 3) Refuse("mode", "unknown threshold mode");
  if ((o.fields & ~InfoFieldAll) != 0) Refuse("fields", "unknown field bits");
  RequirePositive("multiplier", o.multiplier);
  if (threshold && o.overshoot == Overshoot::Split && o.clock == InfoClock::Tick) {
    Refuse("overshoot", "split cuts volume or value, not the tick clock");
  }
  if (!threshold && o.overshoot != Overshoot::Keep) {
    Refuse("overshoot", "carry and split are policies of threshold bars");
  }
  switch (o.mode) {
    case ThresholdMode::Fixed: RequirePositive("threshold", o.threshold); break;
    case ThresholdMode::PerDay: {
      auto days = o.dayThresholds;
      std::sort(days.begin(), days.end());
      for (std::size_t k = 0; k < days.size(); ++k) {
        if (!Positive(days[k].second)) {
          Refuse("dayThresholds", "the threshold of " + std::to_string(days[k].first) + " is not a finite number above 0");
        }
        if (k > 0 && days[k].first == days[k - 1].first) {
          Refuse("dayThresholds", "trading day " + std::to_string(days[k].first) + " is given twice");
        }
      }
      break;
    }
    case ThresholdMode::BarsPerDay:
      RequirePositive("barsPerDay", o.barsPerDay);
      RequirePositive("initialThreshold", o.initialThreshold);
      if (o.lookbackDays < 1) Refuse("lookbackDays", "at least 1 trading day");
      break;
    case ThresholdMode::Ewma:
      if (threshold) Refuse("mode", "an EWMA threshold is for imbalance and runs bars");
      if (!(o.barSpan >= 1 && std::isfinite(o.barSpan))) Refuse("barSpan", "a span is at least 1");
      if (!(o.tradeSpan >= 1 && std::isfinite(o.tradeSpan))) Refuse("tradeSpan", "a span is at least 1");
      if (!(o.initialExpectedTrades >= 1 && std::isfinite(o.initialExpectedTrades))) {
        Refuse("initialExpectedTrades", "the warm-up bar needs at least 1 trade");
      }
      RequirePositive("hMin", o.hMin);
      if (!(o.minExpectedTrades >= 0) || std::isnan(o.maxExpectedTrades)) {
        Refuse("minExpectedTrades", "the bounds of E[T] are numbers, the lower one 0 or above");
      }
      if (o.minExpectedTrades > o.maxExpectedTrades) {
        Refuse("minExpectedTrades", "above maxExpectedTrades");
      }
      break;
  }
  if (threshold && o.overshoot == Overshoot::Carry && o.mode != ThresholdMode::Fixed &&
      o.scope == InfoScope::Never) {
    Refuse("overshoot", "carry needs one threshold over a scope; with scope never the threshold must be fixed");
  }
}

InfoBarsResult BuildInfoBars(const TickColumns& ticks, const TradingCalendar& calendar,
                             const SessionTemplate& sessions, const InfoBarOptions& options,
                             const std::int8_t* sides, const double* openInterest) {
  CheckInfoBarOptions(options);
  if ((options.fields & InfoFieldOpenInterest) != 0 && openInterest == nullptr && ticks.count > 0) {
    Refuse("fields", "openInterest needs the open-interest column");
  }
  // The prices and volumes are checked as the bars are made, and the ticks
  // searched for the first bad one only when one is bad, or when another
  // fault stops the bars (a bad tick is named first). Split bars cut
  // volumes, so they check first.
  const bool checkFirst = options.kind == InfoBarKind::Threshold && options.overshoot == Overshoot::Split;
  if (checkFirst) {
    CheckTicks(ticks, sides);
  } else {
    CheckTicks(ticks, sides, /*sidesOnly=*/true);
  }
  InfoBarsResult result;
  bool valid = true;
  // The bars of ticks taken to be in order; false when they are not.
  const auto build = [&](bool hopeful) {
    result = InfoBarsResult{};
    detail::TickPlacer placer(ticks, calendar, sessions, result.summary, hopeful);
    Builder builder(ticks, options, sides, openInterest, result);
    if (!builder.Run(placer)) return false;
    valid = builder.Valid() && placer.Valid();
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
    if (!checkFirst) CheckTicks(ticks, sides);
    throw;
  }
  if (!valid) CheckTicks(ticks, sides);
  return result;
}

}  // namespace KUtil
