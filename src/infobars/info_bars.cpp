// Information bars over a whole history: one pass over the placed ticks,
// with a scope (trading day, session or history) that resets the
// accumulators, the tick rule and the expectations, and one rule per bar
// kind for when the forming bar closes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

#include "infobars/bar_fields.h"
#include "infobars/info_bars.h"
#include "trading/trading.h"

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

  void Run(detail::TickPlacer& placer) {
    placer.Run([this](const std::size_t* order, std::size_t begin, std::size_t end,
                      std::uint32_t day, std::uint32_t session) {
      const bool first = day_ == InvalidValue;
      const bool newDay = day != day_;
      const bool newScope = first || (o_.scope == InfoScope::TradingDay && newDay) ||
                            (o_.scope == InfoScope::Session && (newDay || session != session_));
      if (newScope && !first) EndScope();
      if (newDay) StartDay(day);
      if (newScope) StartScope();
      session_ = session;
      Span(order, begin, end, day);
    });
    if (day_ != InvalidValue) {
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
  // and of one scope, by a loop made for the bar kind, the clock and
  // whether any field beside the bars is asked for.
  void Span(const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day) {
    if (o_.mode == ThresholdMode::BarsPerDay) DayMeasure(order, begin, end);
    switch (o_.kind) {
      case InfoBarKind::Threshold: return SpanOfKind<InfoBarKind::Threshold>(order, begin, end, day);
      case InfoBarKind::Imbalance: return SpanOfKind<InfoBarKind::Imbalance>(order, begin, end, day);
      case InfoBarKind::Runs: return SpanOfKind<InfoBarKind::Runs>(order, begin, end, day);
    }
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
  void SpanOfKind(const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day) {
    if constexpr (kKind == InfoBarKind::Threshold) {
      switch (o_.overshoot) {
        case Overshoot::Keep: return SpanOfPolicy<kKind, Overshoot::Keep>(order, begin, end, day);
        case Overshoot::Carry: return SpanOfPolicy<kKind, Overshoot::Carry>(order, begin, end, day);
        case Overshoot::Split: return SpanOfPolicy<kKind, Overshoot::Split>(order, begin, end, day);
      }
    } else {
      SpanOfPolicy<kKind, Overshoot::Keep>(order, begin, end, day);
    }
  }

  template <InfoBarKind kKind, Overshoot kPolicy>
  void SpanOfPolicy(const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day) {
    const bool all = o_.fields != 0;
    switch (o_.clock) {
      case InfoClock::Tick:
        return all ? SpanOf<kKind, kPolicy, InfoClock::Tick, true>(order, begin, end, day)
                   : SpanOf<kKind, kPolicy, InfoClock::Tick, false>(order, begin, end, day);
      case InfoClock::Volume:
        return all ? SpanOf<kKind, kPolicy, InfoClock::Volume, true>(order, begin, end, day)
                   : SpanOf<kKind, kPolicy, InfoClock::Volume, false>(order, begin, end, day);
      case InfoClock::Value:
        return all ? SpanOf<kKind, kPolicy, InfoClock::Value, true>(order, begin, end, day)
                   : SpanOf<kKind, kPolicy, InfoClock::Value, false>(order, begin, end, day);
    }
  }

  // The forming bar and the running sums are held in locals; opening and
  // closing a bar go through the members. Without fields only what the
  // bar kind closes on is summed: the tick rule only for imbalance and runs
  // bars; on the volume clock the measure is the bar's volume itself.
  template <InfoBarKind kKind, Overshoot kPolicy, InfoClock kClock, bool kFields>
  void SpanOf(const std::size_t* order, std::size_t begin, std::size_t end, std::uint32_t day) {
    constexpr bool kSigns = kFields || kKind != InfoBarKind::Threshold;
    constexpr bool kRuns = kKind == InfoBarKind::Runs;
    constexpr bool kSigned = kFields || kKind == InfoBarKind::Imbalance;
    constexpr bool split = kPolicy == Overshoot::Split;
    constexpr bool carry = kPolicy == Overshoot::Carry;
    const bool learn = kKind != InfoBarKind::Threshold && o_.mode == ThresholdMode::Ewma;
    const double multiplier = o_.multiplier;
    const double theta = theta_;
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
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = order != nullptr ? order[k] : k;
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
      if constexpr (kSigns) {
        if (trade) {
          b = detail::SignedTick(price, sides != nullptr ? sides[i] : 0, havePrevious, previousPrice,
                                 previousSign);
        }
      }
      // A trade that fits in the open bar is folded whole, as below.
      if constexpr (split) {
        if (m > 0 && (!open || (kClock == InfoClock::Volume ? volume : measure) + m >= f.threshold)) {
        store();
        bar_ = f;
        open_ = open;
        SplitTick(i, day, price, v, m, b);
        f = bar_;
        load();
        open = open_;
        continue;
        }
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
      if constexpr (carry) scopeSum += m;
      if (learn && trade) expect_.Trade(kKind, b, m);
      bool reached;
      if constexpr (kKind == InfoBarKind::Threshold) {
        if constexpr (carry) {
          reached = std::floor(scopeSum / theta) > f.barId;
        } else {
          reached = (kClock == InfoClock::Volume ? volume : measure) >= f.threshold;
        }
      } else {
        f.trades = trades;
        reached = Reached(f, scopeSum);
      }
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
  try {
    CheckSessionTemplate(sessions);
    CheckCalendar(calendar);
    detail::TickPlacer placer(ticks, calendar, sessions, result.summary);
    Builder builder(ticks, options, sides, openInterest, result);
    builder.Run(placer);
    valid = builder.Valid() && placer.Valid();
  } catch (const std::invalid_argument&) {
    if (!checkFirst) CheckTicks(ticks, sides);
    throw;
  }
  if (!valid) CheckTicks(ticks, sides);
  return result;
}

}  // namespace KUtil
