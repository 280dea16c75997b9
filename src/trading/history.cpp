// The bars of every trading day of a tick history in one pass: a cursor
// walks the slots of one trading day after the other while the ticks, in
// time order, are folded into the bar of the slot that holds them. The day
// grids come from day_grids.h, the bars go to a sink of bar_sink.h.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "aggregate/tick_fold.h"
#include "records/bar_rules.h"
#include "sessions/sessions.h"
#include "trading/bar_sink.h"
#include "trading/day_grids.h"
#include "trading/trading.h"

namespace KUtil {
namespace {

using detail::Bar;
using detail::CalendarIndex;
using detail::ColumnSink;
using detail::DayGrid;
using detail::Interval;
using detail::SecSink;
using detail::kDaySeconds;
using detail::MomentOfStamp;

// One bar's fold of ticks (the fold of MergeSecK), with the positions of its
// first and last tick in processing order: a bar with a NaN price has its
// extremes chosen again over its ticks (see HistoryWalk::Extremes).
struct Fold : detail::TickFold {
  std::size_t firstPosition = 0;
  std::size_t lastPosition = 0;

  [[gnu::always_inline]] void Add(double price, double tickVolume, std::size_t position) {
    if (count == 0) firstPosition = position;
    TickFold::Add(price, tickVolume);
    lastPosition = position;
  }
};

// The local moment of tick i, with the date's day number and the time's
// seconds cached between ticks that share them; nothing for an invalid date
// or time.
class Moments {
 public:
  explicit Moments(const TickColumns& ticks) : ticks_(ticks) {}
  std::optional<std::int64_t> operator()(std::size_t i) {
    const std::uint32_t date = ticks_.calendarDate[i];
    if (date != cachedDate_ || !haveDate_) {
      const auto day = detail::DayNumberOfDate(date);
      if (!day) return std::nullopt;
      cachedDate_ = date;
      cachedBase_ = std::int64_t{*day} * kDaySeconds;
      haveDate_ = true;
    }
    const std::uint32_t time = ticks_.timeOfDay[i];
    if (time != cachedTime_ || !haveTime_) {
      const auto seconds = detail::SecondsOfTime(time);
      if (!seconds) return std::nullopt;
      cachedTime_ = time;
      cachedSeconds_ = *seconds;
      haveTime_ = true;
    }
    return cachedBase_ + cachedSeconds_;
  }

 private:
  // Only a valid date or time is cached, so no value of the columns (the
  // no-value marker included) can meet a cache that holds nothing yet.
  const TickColumns& ticks_;
  bool haveDate_ = false;
  bool haveTime_ = false;
  std::uint32_t cachedDate_ = 0;
  std::int64_t cachedBase_ = 0;
  std::uint32_t cachedTime_ = 0;
  std::int64_t cachedSeconds_ = 0;
};

// kRuled: the walk reads the boundary rules; without, it keeps BuildBars'
// own rules at no cost to its tight loop.
template <typename Sink, bool kRuled>
class HistoryWalk {
 public:
  HistoryWalk(const TickColumns& ticks, const CalendarIndex& calendar,
              const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules,
              const std::vector<Interval>* fixedDay, Sink sink, BarsSummary& summary,
              const std::size_t* order = nullptr)
      : ticks_(ticks),
        order_(order),
        calendar_(calendar),
        sessions_(sessions),
        options_(options),
        rules_(rules),
        dayBars_(rules.slotSeconds == 0 && Freq::ConvertSec(options.freq) >= kDaySeconds),
        grids_(calendar, sessions, detail::SlotLength(options.freq, rules.slotSeconds), dayBars_,
               fixedDay),
        sink_(sink),
        summary_(summary) {}

  // What Run's step says of the k-th tick in processing order.
  enum class Step { Tick, InvalidTime, Stop };

  // Folds the ticks in processing order: step(k, i, m) names the k-th tick
  // (its index i and local moment m, which is not earlier than any moment
  // before it), or says it has no valid moment, or stops the run (false).
  // Most ticks fall into the slot of the tick before, so that test comes
  // first, on a fold held in locals; the rest is out of line.
  template <typename StepFn>
  bool Run(std::size_t n, StepFn step) {
    Fold fold = fold_;
    std::int64_t start = slotStart_;
    std::int64_t end = slotEnd_;
    std::size_t used = used_;
    const bool fast = ticks_.tradeDate == nullptr;
    const double* price = ticks_.price;
    const double* volume = ticks_.volume;
    bool completed = true;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = 0;
      std::int64_t m = 0;
      const Step what = step(k, i, m);
      if (what == Step::Tick && fast && m >= start && m < end) {
        fold.Add(price[i], volume[i], k);
        ++used;
        continue;
      }
      if (what == Step::Stop) {
        completed = false;
        break;
      }
      fold_ = fold;
      used_ = used;
      if (what == Step::InvalidTime) {
        LeaveOut(i, &BarsSummary::invalidTime);
      } else {
        PlaceAndFold(k, i, m);
      }
      fold = fold_;
      start = slotStart_;
      end = slotEnd_;
      used = used_;
    }
    fold_ = fold;
    used_ = used;
    return completed;
  }

  // The pass in the order given for ticks without a trading-date or
  // order-key column; false at the first tick whose local moment goes back.
  // The ticks that follow a folded tick on its date, at times of day from its
  // own up to the end of its minute or of its slot (whichever comes first),
  // lie in its slot, in order, and every such time is a valid one: they are
  // told by the raw date and time columns alone and folded in a tight loop.
  // Every other tick takes the general step. With kCheck, `valid` becomes
  // whether every tick's values are valid (TickValuesValid).
  template <bool kCheck>
  bool RunInOrder(bool& valid) {
    const std::size_t n = ticks_.count;
    const std::uint32_t* date = ticks_.calendarDate;
    const std::uint32_t* time = ticks_.timeOfDay;
    const double* price = ticks_.price;
    const double* volume = ticks_.volume;
    Moments moments(ticks_);
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    // The window: ticks on windowDate at a time in [from, until); from is the
    // time of the last tick folded, so the window keeps the order.
    std::uint32_t windowDate = InvalidValue;
    std::uint32_t from = 0;
    std::uint32_t until = 0;
    std::int64_t windowBase = 0;  // the moment of windowDate's 00:00
    bool allValid = true;
    std::size_t k = 0;
    while (k < n) {
      const std::size_t begin = k;
      // The fold's running values as scalars; the close is the last price
      // folded, taken after the loop (with it in the loop the compiler paired
      // it with the low in one vector register, and the low waited on
      // shuffles each tick).
      double sum = fold_.volume;
      double lowest = fold_.low;
      double highest = fold_.high;
      bool unordered = false;
      double leastVolume = 0.0;
      for (; k < n; ++k) {
        const std::uint32_t t = time[k];
        if (date[k] != windowDate || t < from || t >= until) break;
        from = t;
        const double p = price[k];
        const double v = volume[k];
        if constexpr (kCheck) leastVolume = detail::LowerPrice(v, leastVolume);
        detail::TickFold::Step(p, v, sum, lowest, highest, unordered);
      }
      if (k > begin) {
        if constexpr (kCheck) {
          // The run's values are valid when no volume is below 0 and the
          // sum, the extremes and the NaN test show nothing else: a NaN or
          // infinite volume leaves the sum so, an infinite price an extreme.
          // A sum that overflows only costs the caller its own check.
          allValid &= std::isfinite(sum) & std::isfinite(lowest) & std::isfinite(highest) &
                      !unordered & (leastVolume >= 0);
        }
        fold_.volume = sum;
        fold_.close = price[k - 1];
        fold_.low = lowest;
        fold_.high = highest;
        fold_.unordered |= unordered;
        fold_.count += k - begin;
        fold_.lastPosition = k - 1;
        used_ += k - begin;
        last = windowBase + *detail::SecondsOfTime(from);
      }
      if (k == n) break;
      if constexpr (kCheck) allValid &= detail::TickValuesValid(price[k], volume[k]);
      const auto moment = moments(k);
      if (!moment) {
        LeaveOut(k, &BarsSummary::invalidTime);
        ++k;
        continue;
      }
      const std::int64_t m = *moment;
      if (m < last) return false;
      last = m;
      const std::size_t before = used_;
      PlaceAndFold(k, k, m);
      until = 0;
      const std::uint32_t t = time[k];
      if (used_ > before && t < 240000u) {
        // m and its day's 00:00 are whole minutes apart, so t % 100 is the
        // second of m's minute.
        const std::int64_t end = std::min(slotEnd_, m - t % 100u + 60);
        if (end > m) {
          windowDate = date[k];
          from = t;
          until = t + static_cast<std::uint32_t>(end - m);
          windowBase = m - *detail::SecondsOfTime(t);
        }
      }
      ++k;
    }
    valid = allValid;
    return true;
  }

  void LeaveOut(std::size_t i, std::size_t BarsSummary::*reason) {
    ++(summary_.*reason);
    summary_.firstLeftOut = std::min(summary_.firstLeftOut, i);
  }

  // Emits the open bar.
  void Finish() {
    if (started_) FinishDay();
    summary_.used = used_;
  }

 private:
  [[gnu::noinline]] void PlaceAndFold(std::size_t position, std::size_t i, std::int64_t m) {
    const bool placed = Place(m);
    // The slot now under the cursor, for the fast test of the next tick
    // (empty when there is none).
    slotStart_ = 0;
    slotEnd_ = 0;
    if (!cur_.Empty() && slot_ < cur_.slots.size()) {
      slotStart_ = cur_.start[slot_];
      // A tick at the end of a session's last slot belongs to it; the test
      // above is half-open, so such a tick takes this path.
      slotEnd_ = cur_.end[slot_];
    }
    if (!placed) return LeaveOut(i, NoSlotReason(i));
    if (ticks_.tradeDate != nullptr && ticks_.tradeDate[i] != cur_.tradeDate) {
      return LeaveOut(i, &BarsSummary::tradeDateMismatch);
    }
    fold_.Add(ticks_.price[i], ticks_.volume[i], position);
    ++used_;
  }

  // The extremes of a bar with a NaN price, as std::minmax_element chooses
  // them over the bar's ticks in order: the ticks between its first and last
  // position that were folded into it, which are those with a valid moment,
  // with a trading-date column the current day's date, and for a day bar a
  // moment in one of the day's sessions (a tick in a break between them was
  // left out).
  void Extremes(Fold& fold) const {
    std::vector<double> prices;
    prices.reserve(fold.count);
    Moments moments(ticks_);
    for (std::size_t k = fold.firstPosition; k <= fold.lastPosition; ++k) {
      const std::size_t i = order_ != nullptr ? order_[k] : k;
      const auto m = moments(i);
      if (!m) continue;
      if (ticks_.tradeDate != nullptr && ticks_.tradeDate[i] != cur_.tradeDate) continue;
      if (dayBars_ && !InSessions(*m)) continue;
      prices.push_back(ticks_.price[i]);
    }
    const auto [low, high] = std::minmax_element(prices.begin(), prices.end());
    fold.low = *low;
    fold.high = *high;
  }

  // Whether a moment of the current day lies where a tick is folded into
  // the day bar: in a session, or anywhere in the day when break ticks go
  // on to the next slot.
  bool InSessions(std::int64_t m) const {
    if (kRuled && rules_.breaks == BreakTicks::NextSlot) return cur_.First() <= m && m <= cur_.Last();
    for (std::size_t k = 0; k < cur_.slots.size(); ++k) {
      if (cur_.start[k] <= m && m <= cur_.end[k]) return true;
    }
    return false;
  }

  // Moves the cursor to the slot that holds m; false when none does.
  bool Place(std::int64_t m) {
    if (!started_) Seed(m);
    while (cur_.Empty() || m > cur_.Last() ||
           (m == cur_.Last() && !next_.Empty() && next_.First() == m)) {
      if (!nextExists_) return false;
      FinishDay();
      if (!next_.Empty() && m > next_.Last()) {
        // A gap of whole trading days: start again near the moment's date
        // rather than walk every day of it.
        const std::int32_t day = SeedDay(m);
        if (day > next_.day) {
          Load(day);
          continue;
        }
      }
      Advance();
    }
    if (m < cur_.First()) return false;
    // A tick at a session's end that goes on to the next slot has none at
    // the day's end.
    const bool endGoesOn = kRuled && rules_.sessionEnd == SessionEndTicks::NextSlot;
    if (endGoesOn && m == cur_.Last()) return false;
    while (m > cur_.end[slot_] ||
           (m == cur_.end[slot_] &&
            (endGoesOn || !cur_.endsSession[slot_] ||
             (slot_ + 1 < cur_.slots.size() && cur_.start[slot_ + 1] == m)))) {
      if (!dayBars_) CloseSlot();
      ++slot_;
    }
    return m >= cur_.start[slot_] || (kRuled && rules_.breaks == BreakTicks::NextSlot);
  }

  std::size_t BarsSummary::*NoSlotReason(std::size_t i) const {
    const auto day = detail::DayNumberOfDate(ticks_.calendarDate[i]);
    return day && calendar_.IsTradingDay(*day) ? &BarsSummary::outsideSessions
                                               : &BarsSummary::nonTradingDay;
  }

  // Makes the trading day before the moment's first possible trading day the
  // current one, so that the walk finds the moment's day from there.
  std::int32_t SeedDay(std::int64_t m) const {
    const auto day = static_cast<std::int32_t>((m - (m % kDaySeconds + kDaySeconds) % kDaySeconds) / kDaySeconds);
    std::optional<std::int32_t> first = calendar_.IsTradingDay(day) ? day : calendar_.Next(day);
    if (!first) first = day;
    const auto before = calendar_.Previous(*first);
    return before ? *before : *first;
  }

  void Seed(std::int64_t m) {
    started_ = true;
    Load(SeedDay(m));
  }

  void Load(std::int32_t day) {
    KeepForFills();
    cur_ = grids_.Grid(day);
    slot_ = 0;
    ReserveDay();
    LoadNext();
  }

  void LoadNext() {
    const auto next = calendar_.Next(cur_.day);
    nextExists_ = next.has_value();
    next_ = next ? grids_.Grid(*next) : DayGrid{};
    if (!cur_.Empty() && !next_.Empty() && next_.First() < cur_.Last()) {
      throw std::invalid_argument("trading days " + std::to_string(cur_.tradeDate) + " and " +
                                  std::to_string(next_.tradeDate) + " have overlapping sessions");
    }
  }

  void Advance() {
    if (!nextExists_) return;
    KeepForFills();
    cur_ = std::move(next_);
    slot_ = 0;
    ReserveDay();
    LoadNext();
  }

  // Room for the bars of the current day: one a slot, or one for day bars;
  // without fill bars no more than there are ticks, so that sparse ticks
  // under short bars do not hold a day's worth of room each.
  void ReserveDay() {
    std::size_t extra = dayBars_ ? std::size_t{1} : cur_.slots.size();
    if (!options_.fillBars) extra = std::min(extra, ticks_.count - summary_.bars);
    sink_.Reserve(extra);
  }

  void Emit(std::int32_t day, const sec_time& stamp, const Bar& values) {
    Bar b = values;
    b.time = stamp;
    sink_(b);
    ++summary_.bars;
    if (!haveBarDay_ || lastBarDay_ != day) ++summary_.tradingDays;
    haveBarDay_ = true;
    lastBarDay_ = day;
  }

  // The stamp of a bar: its slot's start or end; a day bar's the start of the
  // day's first session or the end of its last.
  const sec_time& Stamp(const DayGrid& g, std::size_t slot) const {
    if (kRuled && rules_.label == BarLabel::SlotEnd) return dayBars_ ? g.slots.back().second : g.slots[slot].second;
    return g.slots[dayBars_ ? 0 : slot].first;
  }

  // The bars a day's grid makes: one a slot, or one for day bars.
  std::size_t BarSlots(const DayGrid& g) const {
    return g.Empty() ? 0 : dayBars_ ? 1 : g.slots.size();
  }

  // Fill bars are made only between two real bars, so that they end with the
  // last tick used: a tick left out far ahead costs neither room nor time.
  // The slots from (fillDay_, fillSlot_) on are still unfilled; the grid of
  // fillDay_ is kept when the cursor leaves that day.
  void KeepForFills() {
    if (options_.fillBars && haveClose_ && !cur_.Empty() && cur_.day == fillDay_) {
      fillGrid_ = std::move(cur_);
    }
  }

  // Emits the fill bars of the unfilled slots before slot `until` of the
  // current day.
  void FillUpTo(std::size_t until) {
    if (!options_.fillBars || !haveClose_) return;
    std::int32_t day = fillDay_;
    std::size_t slot = fillSlot_;
    const Bar fill{{}, 0.0, lastClose_, lastClose_, lastClose_, lastClose_, 0};
    while (day < cur_.day) {
      const DayGrid g = day == fillGrid_.day && !fillGrid_.Empty() ? std::move(fillGrid_) : grids_.Grid(day);
      const std::size_t n = BarSlots(g);
      if (slot < n) sink_.Reserve(n - slot);
      for (; slot < n; ++slot) Emit(day, Stamp(g, slot), fill);
      const auto next = calendar_.Next(day);
      if (!next) return;
      day = *next;
      slot = 0;
    }
    fillGrid_ = DayGrid{};
    for (; slot < until; ++slot) Emit(day, Stamp(cur_, slot), fill);
  }

  // Emits the bar of the current slot (or day) when ticks were folded into
  // it, with the fill bars before it.
  void CloseSlot() {
    if (cur_.Empty() || fold_.count == 0) return;
    const std::size_t slot = dayBars_ ? 0 : slot_;
    const sec_time& stamp = Stamp(cur_, slot);
    FillUpTo(slot);
    if (fold_.unordered) Extremes(fold_);
    Emit(cur_.day, stamp, {stamp, fold_.volume, fold_.close, fold_.open, fold_.high, fold_.low,
                           RealBarFlag});
    lastClose_ = fold_.close;
    haveClose_ = true;
    fold_ = Fold{};
    fillDay_ = cur_.day;
    fillSlot_ = slot + 1;
  }

  void FinishDay() {
    if (cur_.Empty()) return;
    if (dayBars_) {
      CloseSlot();
    } else {
      for (; slot_ < cur_.slots.size(); ++slot_) CloseSlot();
    }
    slot_ = cur_.slots.size() - 1;
  }

  const TickColumns& ticks_;
  const std::size_t* order_;  // processing position -> tick index; null: the same
  const CalendarIndex& calendar_;
  const SessionTemplate& sessions_;
  const BarOptions& options_;
  const BarRules& rules_;
  bool dayBars_;
  detail::DayGrids grids_;  // the day source: each trading day's slot grid
  Sink sink_;
  BarsSummary& summary_;

  bool started_ = false;
  std::int64_t slotStart_ = 0;  // bounds of the slot under the cursor, half-open
  std::int64_t slotEnd_ = 0;
  std::size_t used_ = 0;
  DayGrid cur_;
  DayGrid next_;
  bool nextExists_ = false;
  std::size_t slot_ = 0;
  bool haveBarDay_ = false;  // lastBarDay_ is the day of the last bar emitted
  std::int32_t lastBarDay_ = 0;
  std::int32_t fillDay_ = 0;  // with fill bars, the first slot not yet filled
  std::size_t fillSlot_ = 0;
  DayGrid fillGrid_;
  Fold fold_;
  bool haveClose_ = false;
  double lastClose_ = 0.0;
};


// The ticks out of order: those that come before the tick given before them,
// by the order key when there is one, else by their moments. A tick without
// a valid moment has no place in the time order (it counts as an invalid
// time alone), so without an order key the valid moments around it are
// compared. The pass in the order given completes exactly when this is 0,
// so the count is the same whichever path the ticks take.
std::size_t CountOutOfOrder(const TickColumns& ticks, const std::vector<std::int64_t>& moment,
                            std::int64_t invalid) {
  std::size_t count = 0;
  if (ticks.orderKey != nullptr) {
    for (std::size_t i = 1; i < ticks.count; ++i) count += ticks.orderKey[i] < ticks.orderKey[i - 1];
    return count;
  }
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < ticks.count; ++i) {
    if (moment[i] == invalid) continue;
    count += moment[i] < last;
    last = moment[i];
  }
  return count;
}

// The walk over a calendar with a template, or over one day's dated
// sessions (`fixedDay`, with a calendar that trades that day alone).
template <typename Sink, bool kRuled = false>
BarsSummary Build(const TickColumns& ticks, const TradingCalendar& calendar,
                  const SessionTemplate& sessions, const BarOptions& options, Sink sink,
                  const std::function<void()>& reset, bool* valid = nullptr,
                  const BarRules& rules = BarRules{}, const std::vector<Interval>* fixedDay = nullptr) {
  if (valid != nullptr) *valid = false;
  detail::CheckTickColumns(ticks, "BuildBars");
  if (fixedDay == nullptr) {
    detail::CheckTemplate(sessions, "session template");
    CheckCalendar(calendar);
  }
  const std::uint32_t length = Freq::ConvertSec(options.freq);
  if (length == 0) {
    throw std::invalid_argument("BuildBars: frequency " +
                                std::to_string(static_cast<std::int32_t>(options.freq)) +
                                " has no bar length in seconds");
  }
  detail::CheckSlotSeconds(rules.slotSeconds);
  const CalendarIndex index(calendar);
  if (fixedDay == nullptr) detail::CheckCalendarWithTemplate(index, calendar, sessions);

  // The fast path: one pass in the order given, abandoned at the first tick
  // whose local moment (or order key) goes back.
  {
    BarsSummary summary;
    summary.ticks = ticks.count;
    HistoryWalk<Sink, kRuled> walk(ticks, index, sessions, options, rules, fixedDay, sink, summary);
    using Step = typename HistoryWalk<Sink, kRuled>::Step;
    Moments moments(ticks);
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    const auto step = [&](std::size_t k, std::size_t& i, std::int64_t& m) {
      i = k;
      if (k > 0 && ticks.orderKey != nullptr && ticks.orderKey[k] < ticks.orderKey[k - 1]) {
        return Step::Stop;
      }
      const auto moment = moments(k);
      if (!moment) return Step::InvalidTime;
      if (*moment < last) return Step::Stop;
      last = m = *moment;
      return Step::Tick;
    };
    bool unchecked = false;
    const bool inOrder = ticks.orderKey != nullptr || ticks.tradeDate != nullptr
                             ? walk.Run(ticks.count, step)
                         : valid != nullptr ? walk.template RunInOrder<true>(*valid)
                                            : walk.template RunInOrder<false>(unchecked);
    if (inOrder) {
      walk.Finish();
      return summary;
    }
  }

  // The sorted path: a stable sort by local moment, ties by the order key.
  reset();
  BarsSummary summary;
  summary.ticks = ticks.count;
  summary.sorted = false;
  std::vector<std::int64_t> moment(ticks.count);
  Moments moments(ticks);
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < ticks.count; ++i) moment[i] = moments(i).value_or(kInvalid);
  summary.outOfOrder = CountOutOfOrder(ticks, moment, kInvalid);
  std::vector<std::size_t> order(ticks.count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (moment[a] != moment[b]) return moment[a] < moment[b];
    return ticks.orderKey != nullptr && ticks.orderKey[a] < ticks.orderKey[b];
  });
  HistoryWalk<Sink, kRuled> walk(ticks, index, sessions, options, rules, fixedDay, sink, summary, order.data());
  using Step = typename HistoryWalk<Sink, kRuled>::Step;
  walk.Run(ticks.count, [&](std::size_t k, std::size_t& i, std::int64_t& m) {
    i = order[k];
    m = moment[i];
    return m == kInvalid ? Step::InvalidTime : Step::Tick;
  });
  walk.Finish();
  return summary;
}

// Throws for the first tick whose values BarRules::checkValues refuses.
void CheckTickValues(const TickColumns& ticks) {
  if (ticks.count == 0 || ticks.price == nullptr || ticks.volume == nullptr) return;
  bool valid = true;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    valid &= detail::TickValuesValid(ticks.price[i], ticks.volume[i]);
  }
  if (valid) return;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    const std::string row = "row " + std::to_string(i) + ": field ";
    const double price = ticks.price[i];
    const double volume = ticks.volume[i];
    if (!std::isfinite(price)) throw std::invalid_argument(row + "price: not a finite number");
    if (!std::isfinite(volume)) throw std::invalid_argument(row + "volume: not a finite number");
    if (!(volume >= 0)) {
      char text[400];
      const auto written = std::to_chars(text, text + sizeof text, volume, std::chars_format::fixed);
      throw std::invalid_argument(row + "volume: " + std::string(text, written.ptr) +
                                  " is not a number 0 or above");
    }
  }
}

// The walk under `rules`; with checkValues the walk's own pass tells whether
// every tick's values are valid, and the columns are read again only when it
// could not tell (ticks out of order, a trading-date or order-key column) or
// found a bad tick, which is then reported by row before any other fault.
template <typename Sink>
BarsSummary BuildRuled(const TickColumns& ticks, const TradingCalendar& calendar,
                       const SessionTemplate& sessions, const BarOptions& options, Sink sink,
                       const std::function<void()>& reset, const BarRules& rules,
                       const std::vector<Interval>* fixedDay = nullptr) {
  if (!rules.checkValues) {
    return Build<Sink, true>(ticks, calendar, sessions, options, sink, reset, nullptr, rules,
                             fixedDay);
  }
  bool valid = false;
  BarsSummary summary;
  try {
    summary = Build<Sink, true>(ticks, calendar, sessions, options, sink, reset, &valid, rules,
                                fixedDay);
  } catch (const std::invalid_argument&) {
    CheckTickValues(ticks);
    throw;
  }
  if (!valid) CheckTickValues(ticks);
  return summary;
}

}  // namespace

BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options) {
  BarsResult result;
  result.summary = Build(ticks, calendar, sessions, options, ColumnSink{result.bars},
                         [&] { result.bars = BarColumns{}; });
  return result;
}

SecBarsResult BuildSecBars(const TickColumns& ticks, const TradingCalendar& calendar,
                           const SessionTemplate& sessions, const BarOptions& options) {
  SecBarsResult result;
  result.summary = Build(ticks, calendar, sessions, options, SecSink{result.bars},
                         [&] { result.bars.clear(); });
  return result;
}

BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options,
                     const BarRules& rules) {
  BarsResult result;
  result.summary = BuildRuled(ticks, calendar, sessions, options, ColumnSink{result.bars},
                              [&] { result.bars = BarColumns{}; }, rules);
  return result;
}

BarsResult BuildDayBars(const TickColumns& ticks,
                        const std::vector<std::pair<sec_time, sec_time>>& daySessions,
                        const BarOptions& options, const BarRules& rules) {
  const auto fail = [](const std::string& message) {
    throw std::invalid_argument("day sessions: " + message);
  };
  if (daySessions.empty()) fail("no sessions");
  const std::uint32_t tradeDate = daySessions.front().first.tradeDate;
  if (!detail::DayNumberOfDate(tradeDate)) fail("trading day " + std::to_string(tradeDate) + " is not a real date");
  std::int64_t before = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = 0; k < daySessions.size(); ++k) {
    const auto& [start, end] = daySessions[k];
    const std::string which = "session " + std::to_string(k + 1);
    if (start.tradeDate != tradeDate || end.tradeDate != tradeDate) fail(which + " is of another trading day");
    const auto from = detail::MomentOf(start.calendarDate, start.timeOfDay);
    const auto to = detail::MomentOf(end.calendarDate, end.timeOfDay);
    if (!from || !to) fail(which + " has a bound that is no date and time");
    if (*to <= *from) fail(which + " does not end after it starts");
    if (*from < before) fail(which + " starts before the session before it ends");
    before = *to;
  }
  // A calendar that trades this day alone, so that the walk stays on it.
  TradingCalendar only{0x7Fu, {}, {}};
  only.overrides.push_back({tradeDate, DayOverrideKind::Sessions, 0, {}});
  BarsResult result;
  result.summary = BuildRuled(ticks, only, SessionTemplate{}, options, ColumnSink{result.bars},
                              [&] { result.bars = BarColumns{}; }, rules, &daySessions);
  return result;
}

std::vector<sec_K> ToSecBars(const BarColumns& bars) {
  std::vector<sec_K> out;
  out.reserve(bars.tradeDate.size());
  SecSink sink{out};
  for (std::size_t i = 0; i < bars.tradeDate.size(); ++i) {
    sink({{bars.tradeDate[i], bars.calendarDate[i], bars.timeOfDay[i]}, bars.volume[i],
          bars.close[i], bars.open[i], bars.high[i], bars.low[i], bars.flags[i]});
  }
  return out;
}

void detail::CheckTickColumns(const TickColumns& ticks, const char* call) {
  if (ticks.count == 0) return;
  const char* missing = ticks.calendarDate == nullptr ? "calendarDate"
                        : ticks.timeOfDay == nullptr  ? "timeOfDay"
                        : ticks.price == nullptr      ? "price"
                        : ticks.volume == nullptr     ? "volume"
                                                      : nullptr;
  if (missing != nullptr) {
    throw std::invalid_argument(std::string(call) + ": the " + missing + " column is missing");
  }
}

}  // namespace KUtil
