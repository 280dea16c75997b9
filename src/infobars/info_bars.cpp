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

#include "infobars/info_bars.h"

namespace KUtil {
namespace {

using detail::PlacedTick;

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
  explicit Ewma(double span = 1.0) : alpha_(2.0 / (span + 1.0)) {}
  void Add(double x) {
    if (!has_) {
      value_ = x;
      has_ = true;
    } else if (value_ != x) {
      const double old = 1.0 - alpha_;
      value_ = (old * value_ + alpha_ * x) / (old + alpha_);
    }
  }
  bool Has() const { return has_; }
  double Value() const { return has_ ? value_ : 0.0; }

 private:
  double alpha_;
  double value_ = 0.0;
  bool has_ = false;
};

// What the EWMA thresholds of imbalance and runs bars learn from the trades.
struct Expectations {
  Ewma barTrades, signedMeasure, buyShare, buyMeasure, sellMeasure;

  explicit Expectations(const InfoBarOptions& o)
      : barTrades(o.barSpan), signedMeasure(o.tradeSpan), buyShare(o.tradeSpan),
        buyMeasure(o.tradeSpan), sellMeasure(o.tradeSpan) {}

  void Trade(int b, double m) {
    signedMeasure.Add(b * m);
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
  std::int64_t firstTime = 0, lastTime = 0;
  sec_time stamp;
};

class Builder {
 public:
  Builder(const TickColumns& ticks, const InfoBarOptions& o, const std::int8_t* sides,
          InfoBarsResult& out)
      : t_(ticks), o_(o), sides_(sides), out_(out), expect_(o) {
    for (const auto& [date, theta] : o.dayThresholds) dayThreshold_.push_back({date, theta});
    std::sort(dayThreshold_.begin(), dayThreshold_.end());
  }

  void Run(const std::vector<PlacedTick>& placed) {
    bool first = true;
    for (const PlacedTick& p : placed) {
      const bool newDay = first || p.tradeDay != day_;
      const bool newScope = first || (o_.scope == InfoScope::TradingDay && newDay) ||
                            (o_.scope == InfoScope::Session && (newDay || p.session != session_));
      if (newScope && !first) EndScope();
      if (newDay) StartDay(p.tradeDay);
      if (newScope) StartScope();
      session_ = p.session;
      first = false;
      Tick(p);
    }
    if (!first) {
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

  int Sign(std::size_t i, double price) {
    int b = sides_ != nullptr ? sides_[i] : 0;
    if (b == 0 && havePrevious_) {
      b = price > previousPrice_ ? 1 : price < previousPrice_ ? -1 : previousSign_;
    }
    havePrevious_ = true;
    previousPrice_ = price;
    previousSign_ = b;
    return b;
  }

  // Folds (part of) a tick into the forming bar: `volume` of it, measuring m.
  void Fold(const PlacedTick& p, double price, double volume, double m, int b, bool owned) {
    if (!open_) Open();
    Forming& f = bar_;
    const std::int64_t time = t_.orderKey != nullptr
                                  ? t_.orderKey[p.index]
                                  : std::int64_t{t_.calendarDate[p.index]} * 1000000 + t_.timeOfDay[p.index];
    if (f.ticks == 0) {
      f.open = f.high = f.low = price;
      f.firstTime = time;
    }
    f.high = std::max(f.high, price);
    f.low = std::min(f.low, price);
    f.close = price;
    f.lastTime = time;
    f.stamp = {p.tradeDay, t_.calendarDate[p.index], t_.timeOfDay[p.index]};
    ++f.ticks;
    f.ownTicks += owned;
    // On the value clock the measure is the turnover, also of a split part.
    const double turnover = o_.clock == InfoClock::Value ? m : price * volume * o_.multiplier;
    f.volume += volume;
    f.turnover += turnover;
    if (t_.volume[p.index] > 0) {
      ++f.trades;
      if (b > 0) f.buyVolume += volume;
      if (b < 0) f.sellVolume += volume;
    }
    f.measure += m;
    f.signedSum += b * m;
    if (b > 0) f.buySum += m;
    if (b < 0) f.sellSum += m;
    if (b != 0) {
      f.run = b == f.runSide ? f.run + m : m;
      f.runSide = b;
    }
  }

  double Statistic() const {
    if (o_.kind == InfoBarKind::Runs) {
      return o_.runsRule == RunsRule::Book ? std::max(bar_.buySum, bar_.sellSum) : bar_.run;
    }
    return bar_.signedSum;
  }

  // Whether the forming bar closes after the tick just folded.
  bool Reached() const {
    if (bar_.warmUp) return static_cast<double>(bar_.trades) >= o_.initialExpectedTrades;
    switch (o_.kind) {
      case InfoBarKind::Threshold:
        return o_.overshoot == Overshoot::Carry ? std::floor(scopeSum_ / theta_) > bar_.barId
                                                : bar_.measure >= bar_.threshold;
      case InfoBarKind::Imbalance: return std::fabs(bar_.signedSum) >= bar_.threshold;
      case InfoBarKind::Runs: return Statistic() >= bar_.threshold;
    }
    return false;
  }

  void Close() {
    expect_.barTrades.Add(static_cast<double>(bar_.trades));
    Emit();
    open_ = false;
  }

  void Tick(const PlacedTick& p) {
    const double price = t_.price[p.index];
    const double volume = t_.volume[p.index];
    const bool trade = volume > 0;
    const double m = Measure(price, volume);
    const int b = trade ? Sign(p.index, price) : 0;
    dayMeasure_ += m;
    dayTrades_ |= trade;
    if (o_.kind == InfoBarKind::Threshold && o_.overshoot == Overshoot::Split && m > 0) {
      return SplitTick(p, price, volume, m, b);
    }
    // The bar opens, and takes its threshold, before the tick is learnt from.
    Fold(p, price, volume, m, b, true);
    scopeSum_ += m;
    if (trade) expect_.Trade(b, m);
    if (Reached()) {
      Close();
    } else if (Capped()) {
      bar_.flags |= InfoBarCapped;
      Close();
    }
  }

  bool Capped() const {
    return o_.maxTrades != 0 && static_cast<std::uint64_t>(bar_.trades) >= o_.maxTrades;
  }

  // Cuts a trade at each theta: every part but the last fills a bar, and
  // each part keeps the trade's price.
  void SplitTick(const PlacedTick& p, double price, double volume, double m, int b) {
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
      Fold(p, price, partVolume, part, b, owned);
      owned = false;
      rest -= part;
      if (fills) {
        bar_.measure = bar_.threshold;
        Close();
      } else if (Capped()) {
        bar_.flags |= InfoBarCapped;
        Close();
      }
    }
  }

  void Emit() {
    const Forming& f = bar_;
    BarColumns& c = out_.bars.bars;
    c.tradeDate.push_back(f.stamp.tradeDate);
    c.calendarDate.push_back(f.stamp.calendarDate);
    c.timeOfDay.push_back(f.stamp.timeOfDay);
    c.open.push_back(f.open);
    c.high.push_back(f.high);
    c.low.push_back(f.low);
    c.close.push_back(f.close);
    c.volume.push_back(f.volume);
    c.flags.push_back(f.flags);
    InfoBarColumns& x = out_.bars;
    x.turnover.push_back(f.turnover);
    x.vwap.push_back(f.volume > 0 ? f.turnover / (f.volume * o_.multiplier) : InvalidDoubleValue);
    x.trades.push_back(f.trades);
    x.ticks.push_back(f.ticks);
    x.buyVolume.push_back(f.buyVolume);
    x.sellVolume.push_back(f.sellVolume);
    x.firstTime.push_back(f.firstTime);
    x.lastTime.push_back(f.lastTime);
    x.imbalance.push_back(Statistic());
    x.threshold.push_back(f.threshold);
    out_.summary.used += f.ownTicks;
    ++out_.summary.bars;
    if (!dayHasBar_) ++out_.summary.tradingDays;
    dayHasBar_ = true;
  }

  const TickColumns& t_;
  const InfoBarOptions& o_;
  const std::int8_t* sides_;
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
};

void CheckTicks(const TickColumns& ticks, const std::int8_t* sides) {
  if (ticks.count == 0) return;
  const char* missing = ticks.calendarDate == nullptr ? "calendarDate"
                        : ticks.timeOfDay == nullptr  ? "timeOfDay"
                        : ticks.price == nullptr      ? "price"
                        : ticks.volume == nullptr     ? "volume"
                                                      : nullptr;
  if (missing != nullptr) {
    throw std::invalid_argument(std::string("BuildInfoBars: the ") + missing + " column is missing");
  }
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
                             const std::int8_t* sides) {
  CheckInfoBarOptions(options);
  CheckTicks(ticks, sides);
  CheckSessionTemplate(sessions);
  CheckCalendar(calendar);
  InfoBarsResult result;
  const auto placed = detail::PlaceTicks(ticks, calendar, sessions,
                                         options.scope == InfoScope::Session, result.summary);
  Builder(ticks, options, sides, result).Run(placed);
  return result;
}

}  // namespace KUtil
