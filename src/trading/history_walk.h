// The walk of the whole-history call: a cursor walks the slots of one
// trading day after the other while the ticks, in time order, are folded into
// the bar of the slot that holds them. Its state is a value of its own
// (WalkState), so that a stream holds it between chunks of ticks and the
// whole-history call and the stream are one walk. The day grids come from
// day_grids.h, the bars go to a sink of bar_sink.h.
#ifndef VOKUTIL_SRC_TRADING_HISTORY_WALK_H
#define VOKUTIL_SRC_TRADING_HISTORY_WALK_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "aggregate/tick_fold.h"
#include "infobars/bar_fields.h"
#include "records/bar_rules.h"
#include "sessions/sessions.h"
#include "trading/bar_sink.h"
#include "trading/day_grids.h"
#include "trading/trading.h"
#include "trading/typed_ticks.h"

namespace KUtil::detail {

// Throws std::invalid_argument "CALL: frequency N has no bar length in
// seconds" unless the options and rules give slots a length.
void CheckBarLength(const BarOptions& options, const BarRules& rules, const char* call);

// Throws std::invalid_argument for the first tick whose values
// BarRules::checkValues refuses, naming its row.
void CheckTickValues(const TickColumns& ticks);

// std::minmax_element's choice of extremes, one price at a time: the first
// two prices make the first pair, then each following pair is ordered and
// its lower price tried as the low, its higher as the high; a last price
// without a partner is tried as a low, and only when it is not one, as a
// high. With a NaN price the order is partial and the choice depends on this
// pairing, so a bar's choice can be carried from one chunk of ticks to the
// next only in this form.
struct MinMax {
  void Add(double x) {
    if (count_ == 0) {
      low_ = high_ = x;
    } else if (count_ == 1) {
      if (x < low_) {
        low_ = x;
      } else {
        high_ = x;
      }
    } else if (!pending_) {
      pending_ = true;
      waiting_ = x;
    } else {
      pending_ = false;
      const double first = waiting_;
      if (x < first) {
        if (x < low_) low_ = x;
        if (!(first < high_)) high_ = first;
      } else {
        if (first < low_) low_ = first;
        if (!(x < high_)) high_ = x;
      }
    }
    ++count_;
  }

  double Low() const { return pending_ && waiting_ < low_ ? waiting_ : low_; }
  double High() const { return pending_ && !(waiting_ < low_) && !(waiting_ < high_) ? waiting_ : high_; }

  // The choice over `count` numbers (no NaN) whose first lowest is `low`,
  // last highest `high` and last `last`: over numbers the pairing chooses
  // those two, and a last price without a partner, already counted in them,
  // chooses the same again with any price that follows.
  static MinMax OfOrdered(std::size_t count, double low, double high, double last) {
    MinMax m;
    m.count_ = count;
    m.low_ = low;
    m.high_ = high;
    m.pending_ = count >= 3 && count % 2 == 1;
    m.waiting_ = last;
    return m;
  }

  std::size_t count_ = 0;
  double low_ = 0.0;
  double high_ = 0.0;
  bool pending_ = false;  // waiting_ is the first of a pair not yet complete
  double waiting_ = 0.0;
};

// One bar's fold of ticks (the fold of MergeSecK), with the positions of its
// first and last tick in processing order: a bar with a NaN price has its
// extremes chosen again over its ticks (see HistoryWalk::Extremes).
struct Fold : TickFold {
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
// or time. Typed columns have both values checked first (CheckColumnValues).
template <typename Ticks = TickColumns>
class Moments {
 public:
  explicit Moments(const Ticks& ticks) : ticks_(ticks) {}
  std::optional<std::int64_t> operator()(std::size_t i) {
    const std::int64_t m = MomentOrNone(i);
    if (m == kNone) return std::nullopt;
    return m;
  }

  // No moment: below every moment of a valid date and time.
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

  // The moment of tick i, or kNone: the form the walk's loops call, whose
  // result comes back in one register (a std::optional out of line came
  // back through the stack, its flag stored as a byte and loaded as a word,
  // which stalled each call on the store).
  std::int64_t MomentOrNone(std::size_t i) {
    if constexpr (kTypedColumns<Ticks>) CheckColumnValues(ticks_.calendarDate[i], ticks_.timeOfDay[i]);
    const auto date = static_cast<std::uint32_t>(ticks_.calendarDate[i]);
    if (date != cachedDate_ || !haveDate_) {
      const auto day = DayNumberOfDate(date);
      if (!day) return kNone;
      cachedDate_ = date;
      cachedBase_ = std::int64_t{*day} * kDaySeconds;
      haveDate_ = true;
    }
    const auto time = static_cast<std::uint32_t>(ticks_.timeOfDay[i]);
    if (time != cachedTime_ || !haveTime_) {
      const auto seconds = SecondsOfTime(time);
      if (!seconds) return kNone;
      cachedTime_ = time;
      cachedSeconds_ = *seconds;
      haveTime_ = true;
    }
    return cachedBase_ + cachedSeconds_;
  }

 private:
  // Only a valid date or time is cached, so no value of the columns (the
  // no-value marker included) can meet a cache that holds nothing yet.
  const Ticks& ticks_;
  bool haveDate_ = false;
  bool haveTime_ = false;
  std::uint32_t cachedDate_ = 0;
  std::int64_t cachedBase_ = 0;
  std::uint32_t cachedTime_ = 0;
  std::int64_t cachedSeconds_ = 0;
};


// The state of the walk between two calls: the cursor, the open bar's fold,
// the fill position and last close, and the counts. A value: copying it
// copies the walk.
struct WalkState {
  BarsSummary summary;
  bool started = false;
  std::int64_t slotStart = 0;  // bounds of the slot under the cursor, half-open
  std::int64_t slotEnd = 0;
  std::size_t used = 0;
  DayGrid cur;
  DayGrid next;
  bool nextExists = false;
  std::size_t slot = 0;
  bool haveBarDay = false;  // lastBarDay is the day of the last bar emitted
  std::int32_t lastBarDay = 0;
  std::int32_t fillDay = 0;  // with fill bars, the first slot not yet filled
  std::size_t fillSlot = 0;
  DayGrid fillGrid;
  Fold fold;
  bool haveClose = false;
  double lastClose = 0.0;
  MinMax carried;  // the choice of extremes over the open bar's ticks of earlier chunks
  FieldFold fields;  // with a sink that makes fields, the open bar's
};

// kRuled: the walk reads the boundary rules; without, it keeps BuildBars'
// own rules at no cost to its tight loop. Ticks: TickColumns, or TypedTicks
// whose dates and times the walk reads in their own type.
template <typename Sink, bool kRuled, typename Ticks = TickColumns>
class HistoryWalk {
 public:
  // The walk over `ticks`, whose first tick has processing position `base`
  // (0 for a whole history; a stream's chunk continues the positions of the
  // chunks before it), from the state `s` on. The walk holds its state as a
  // member, where the compiler keeps it apart from the sink's stores; a
  // stream moves it in and takes it back (State()).
  HistoryWalk(const Ticks& ticks, const CalendarIndex& calendar, const BarOptions& options,
              const BarRules& rules, DayGrids& grids, Sink sink, WalkState s = WalkState{},
              const std::size_t* order = nullptr, std::size_t base = 0)
      : ticks_(ticks),
        order_(order),
        base_(base),
        calendar_(calendar),
        options_(options),
        rules_(rules),
        dayBars_(IsDayBars(options, rules)),
        grids_(grids),
        sink_(sink),
        s_(std::move(s)) {}

  // Whether the options make one bar a trading day.
  static bool IsDayBars(const BarOptions& options, const BarRules& rules) {
    return rules.slotSeconds == 0 && Freq::ConvertSec(options.freq) >= kDaySeconds;
  }

  // A sink that makes fields (field_sink.h) has them folded tick by tick
  // beside the bar's fold, and takes them with each bar.
  static constexpr bool kFields = requires { Sink::kFoldsFields; };

  // What Run's step says of the k-th tick in processing order.
  enum class Step { Tick, InvalidTime, Stop, Taken };

  // Folds the ticks in processing order: step(k, i, m) names the k-th tick
  // (its index i and local moment m, which is not earlier than any moment
  // before it), or says it has no valid moment, or stops the run (false),
  // or that the step took the tick itself (a stream's late tick).
  // Most ticks fall into the slot of the tick before, so that test comes
  // first, on a fold held in locals; the rest is out of line.
  template <typename StepFn>
  bool Run(std::size_t n, StepFn step) {
    Fold fold = s_.fold;
    [[maybe_unused]] FieldFold fields;
    if constexpr (kFields) fields = s_.fields;
    std::int64_t start = s_.slotStart;
    std::int64_t end = s_.slotEnd;
    std::size_t used = s_.used;
    const bool fast = ticks_.tradeDate == nullptr;
    const double* price = ticks_.price;
    const double* volume = ticks_.volume;
    bool completed = true;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = 0;
      std::int64_t m = 0;
      const Step what = step(k, i, m);
      if (what == Step::Tick && fast && m >= start && m < end) {
        fold.Add(price[i], volume[i], base_ + k);
        if constexpr (kFields) sink_.Step(fields, i, price[i], volume[i]);
        ++used;
        continue;
      }
      if (what == Step::Stop) {
        completed = false;
        break;
      }
      if (what == Step::Taken) continue;
      s_.fold = fold;
      s_.used = used;
      if constexpr (kFields) s_.fields = fields;
      if (what == Step::InvalidTime) {
        LeaveOut(i, &BarsSummary::invalidTime);
      } else {
        PlaceAndFold(base_ + k, i, m);
      }
      fold = s_.fold;
      if constexpr (kFields) fields = s_.fields;
      start = s_.slotStart;
      end = s_.slotEnd;
      used = s_.used;
    }
    s_.fold = fold;
    s_.used = used;
    if constexpr (kFields) s_.fields = fields;
    return completed;
  }

  // What the pass in the order given does with a tick whose moment goes back.
  enum class Back { Stop, Fold, Taken };

  // The pass in the order given for ticks without a trading-date or
  // order-key column. A tick whose local moment goes back before `last` (the
  // latest moment met, carried in and out) goes to back(k, m): stop the pass
  // there, fold the tick where its moment falls, or go on (back took it).
  // The ticks that follow a folded tick on its date, at times of day from its
  // own up to the end of its minute or of its slot (whichever comes first),
  // lie in its slot, in order, and every such time is a valid one: they are
  // told by the raw date and time columns alone and folded in a tight loop.
  // Every other tick takes the general step. With kCheck, `valid` becomes
  // whether every tick's values are valid (TickValuesValid).
  // Typed columns are compared in their own type: a value no uint32 holds
  // never lies in a window, so it takes the general step, which refuses it.
  template <bool kCheck, typename BackFn>
  bool RunInOrder(bool& valid, std::int64_t& last, BackFn back) {
    const std::size_t n = ticks_.count;
    const auto* date = ticks_.calendarDate;
    const auto* time = ticks_.timeOfDay;
    using Date = std::remove_cv_t<std::remove_pointer_t<decltype(date)>>;
    using Time = std::remove_cv_t<std::remove_pointer_t<decltype(time)>>;
    const double* price = ticks_.price;
    const double* volume = ticks_.volume;
    Moments moments(ticks_);
    // The window: ticks on windowDate at a time in [from, until); from is the
    // time of the last tick folded, so the window keeps the order.
    Date windowDate = static_cast<Date>(InvalidValue);
    Time from = 0;
    Time until = 0;
    std::int64_t windowBase = 0;  // the moment of windowDate's 00:00
    bool allValid = true;
    std::size_t k = 0;
    while (k < n) {
      const std::size_t begin = k;
      // The fold's running values as scalars; the close is the last price
      // folded, taken after the loop (with it in the loop the compiler paired
      // it with the low in one vector register, and the low waited on
      // shuffles each tick).
      double sum = s_.fold.volume;
      double lowest = s_.fold.low;
      double highest = s_.fold.high;
      bool unordered = false;
      double leastVolume = 0.0;
      [[maybe_unused]] FieldFold fields;
      if constexpr (kFields) fields = s_.fields;
      for (; k < n; ++k) {
        const Time t = time[k];
        if (date[k] != windowDate || t < from || t >= until) break;
        from = t;
        const double p = price[k];
        const double v = volume[k];
        if constexpr (kCheck) leastVolume = LowerPrice(v, leastVolume);
        TickFold::Step(p, v, sum, lowest, highest, unordered);
        if constexpr (kFields) sink_.Step(fields, k, p, v);
      }
      if constexpr (kFields) s_.fields = fields;
      if (k > begin) {
        if constexpr (kCheck) {
          // The run's values are valid when no volume is below 0 and the
          // sum, the extremes and the NaN test show nothing else: a NaN or
          // infinite volume leaves the sum so, an infinite price an extreme.
          // A sum that overflows only costs the caller its own check.
          allValid &= std::isfinite(sum) & std::isfinite(lowest) & std::isfinite(highest) &
                      !unordered & (leastVolume >= 0);
        }
        s_.fold.volume = sum;
        s_.fold.close = price[k - 1];
        s_.fold.low = lowest;
        s_.fold.high = highest;
        s_.fold.unordered |= unordered;
        s_.fold.count += k - begin;
        s_.fold.lastPosition = base_ + k - 1;
        s_.used += k - begin;
        last = windowBase + *SecondsOfTime(static_cast<std::uint32_t>(from));
      }
      if (k == n) break;
      if constexpr (kCheck) allValid &= TickValuesValid(price[k], volume[k]);
      const std::int64_t m = moments.MomentOrNone(k);
      if (m == moments.kNone) {
        LeaveOut(k, &BarsSummary::invalidTime);
        ++k;
        continue;
      }
      until = 0;
      if (m < last) {
        const Back what = back(k, m);
        if (what == Back::Stop) return false;
        if (what == Back::Fold) PlaceAndFold(base_ + k, k, m);
        ++k;
        continue;
      }
      last = m;
      const std::size_t before = s_.used;
      PlaceAndFold(base_ + k, k, m);
      const auto t = static_cast<std::uint32_t>(time[k]);
      if (s_.used > before && t < 240000u) {
        // m and its day's 00:00 are whole minutes apart, so t % 100 is the
        // second of m's minute.
        const std::int64_t end = std::min(s_.slotEnd, m - t % 100u + 60);
        if (end > m) {
          windowDate = date[k];
          from = static_cast<Time>(t);
          until = static_cast<Time>(t + static_cast<std::uint32_t>(end - m));
          windowBase = m - *SecondsOfTime(t);
        }
      }
      ++k;
    }
    valid = allValid;
    return true;
  }

  // Counts tick i (of these ticks) as left out for `reason`.
  void LeaveOut(std::size_t i, std::size_t BarsSummary::*reason) {
    ++(s_.summary.*reason);
    s_.summary.firstLeftOut = std::min(s_.summary.firstLeftOut, base_ + i);
  }

  // Emits the open bar.
  void Finish() {
    if (s_.started) FinishDay();
    s_.summary.used = s_.used;
  }

  // Places and folds tick i, at processing position `position` and local
  // moment m, whatever its moment (a stream's tick that goes back into the
  // open slot comes here).
  [[gnu::noinline]] void PlaceAndFold(std::size_t position, std::size_t i, std::int64_t m) {
    const bool placed = Place(m);
    // The slot now under the cursor, for the fast test of the next tick
    // (empty when there is none).
    s_.slotStart = 0;
    s_.slotEnd = 0;
    if (!s_.cur.Empty() && s_.slot < s_.cur.slots.size()) {
      s_.slotStart = s_.cur.start[s_.slot];
      // A tick at the end of a session's last slot belongs to it; the test
      // above is half-open, so such a tick takes this path.
      s_.slotEnd = s_.cur.end[s_.slot];
    }
    if (!placed) return LeaveOut(i, NoSlotReason(i));
    if (ticks_.tradeDate != nullptr && ticks_.tradeDate[i] != s_.cur.tradeDate) {
      return LeaveOut(i, &BarsSummary::tradeDateMismatch);
    }
    s_.fold.Add(ticks_.price[i], ticks_.volume[i], position);
    if constexpr (kFields) sink_.Step(s_.fields, i, ticks_.price[i], ticks_.volume[i]);
    ++s_.used;
  }

  // The extremes of a bar with a NaN price, as std::minmax_element chooses
  // them over the bar's ticks in order: the ticks between its first and last
  // position that were folded into it, which are those with a valid moment,
  // with a trading-date column the current day's date, and for a day bar a
  // moment in one of the day's sessions (a tick in a break between them was
  // left out).
  //  Ticks of the bar at positions before these ticks' (a stream's earlier
  // chunks) come in as s_.carried, their choice so far.
  void Extremes(Fold& fold) const {
    MinMax choice = FoldedChoice(fold);
    fold.low = choice.Low();
    fold.high = choice.High();
  }

 public:
  // The choice of extremes over the open bar's ticks up to the end of these
  // ticks: a stream keeps it at the end of each chunk, where the chunk's
  // columns are let go. An ordered fold's own extremes are the choice.
  MinMax FoldedChoice(const Fold& fold) const {
    if (!fold.unordered) return MinMax::OfOrdered(fold.count, fold.low, fold.high, fold.close);
    MinMax choice = fold.firstPosition < base_ ? s_.carried : MinMax{};
    ForEachFolded(fold, [&](std::size_t i) { choice.Add(ticks_.price[i]); });
    return choice;
  }

  // Calls take(i) for each tick i of these ticks folded into `fold`, in
  // processing order: those between its first and last position with a valid
  // moment, with a trading-date column the current day's date, for a day bar
  // a moment in one of the day's sessions (a tick in a break between them was
  // left out), and in a stream not late. When the fold holds every position
  // between its first and last, no tick between was left out.
  template <typename Take>
  void ForEachFolded(const Fold& fold, Take&& take) const {
    if (fold.firstPosition >= base_ && fold.lastPosition - fold.firstPosition + 1 == fold.count) {
      for (std::size_t k = fold.firstPosition; k <= fold.lastPosition; ++k) {
        take(order_ != nullptr ? order_[k] : k - base_);
      }
      return;
    }
    Moments moments(ticks_);
    for (std::size_t k = std::max(fold.firstPosition, base_); k <= fold.lastPosition; ++k) {
      const std::size_t i = order_ != nullptr ? order_[k] : k - base_;
      const auto m = moments(i);
      if (!m) continue;
      if (ticks_.tradeDate != nullptr && ticks_.tradeDate[i] != s_.cur.tradeDate) continue;
      if (dayBars_ && !InSessions(*m)) continue;
      if (streamed_ && !dayBars_ && !InOpenSlot(*m)) continue;  // a late tick
      take(i);
    }
  }

  // The open bar's first and last tick, as the fields take them, where they
  // lie in these ticks (a stream settles them at each chunk's end).
  void SettleFields(const Fold& fold) {
    if (fold.count == 0) return;
    const auto index = [&](std::size_t k) { return order_ != nullptr ? order_[k] : k - base_; };
    if (fold.firstPosition >= base_) sink_.SettleFirst(s_.fields, index(fold.firstPosition));
    if (fold.lastPosition >= base_) sink_.SettleLast(s_.fields, index(fold.lastPosition));
  }

 private:

  // Whether a moment of the current day lies where a tick is folded into
  // the day bar: in a session, or anywhere in the day when break ticks go
  // on to the next slot.
  bool InSessions(std::int64_t m) const {
    if (kRuled && rules_.breaks == BreakTicks::NextSlot) return s_.cur.First() <= m && m <= s_.cur.Last();
    for (std::size_t k = 0; k < s_.cur.slots.size(); ++k) {
      if (s_.cur.start[k] <= m && m <= s_.cur.end[k]) return true;
    }
    return false;
  }

  // Moves the cursor to the slot that holds m; false when none does.
  bool Place(std::int64_t m) {
    if (!s_.started) Seed(m);
    while (s_.cur.Empty() || m > s_.cur.Last() ||
           (m == s_.cur.Last() && !s_.next.Empty() && s_.next.First() == m)) {
      if (!s_.nextExists) return false;
      FinishDay();
      if (!s_.next.Empty() && m > s_.next.Last()) {
        // A gap of whole trading days: start again near the moment's date
        // rather than walk every day of it.
        const std::int32_t day = SeedDay(m);
        if (day > s_.next.day) {
          Load(day);
          continue;
        }
      }
      Advance();
    }
    if (m < s_.cur.First()) return false;
    // A tick at a session's end that goes on to the next slot has none at
    // the day's end.
    const bool endGoesOn = kRuled && rules_.sessionEnd == SessionEndTicks::NextSlot;
    if (endGoesOn && m == s_.cur.Last()) return false;
    while (m > s_.cur.end[s_.slot] ||
           (m == s_.cur.end[s_.slot] &&
            (endGoesOn || !s_.cur.endsSession[s_.slot] ||
             (s_.slot + 1 < s_.cur.slots.size() && s_.cur.start[s_.slot + 1] == m)))) {
      // Only a slot that holds ticks has a bar to close (fill bars come with
      // the next real one).
      if (!dayBars_ && s_.fold.count != 0) CloseSlot();
      ++s_.slot;
    }
    return m >= s_.cur.start[s_.slot] || (kRuled && rules_.breaks == BreakTicks::NextSlot);
  }

 public:
  std::size_t BarsSummary::*NoSlotReason(std::size_t i) const {
    const auto day = DayNumberOfDate(static_cast<std::uint32_t>(ticks_.calendarDate[i]));
    return day && calendar_.IsTradingDay(*day) ? &BarsSummary::outsideSessions
                                               : &BarsSummary::nonTradingDay;
  }

 private:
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
    s_.started = true;
    Load(SeedDay(m));
  }

  void Load(std::int32_t day) {
    KeepForFills();
    s_.cur = grids_.Grid(day);
    s_.slot = 0;
    if constexpr (kFields) s_.fields.NewDay();  // the tick rule and a day's turnover start again
    ReserveDay();
    LoadNext();
  }

  void LoadNext() {
    const auto next = calendar_.Next(s_.cur.day);
    s_.nextExists = next.has_value();
    s_.next = next ? grids_.Grid(*next) : DayGrid{};
    if (!s_.cur.Empty() && !s_.next.Empty() && s_.next.First() < s_.cur.Last()) {
      throw std::invalid_argument("trading days " + std::to_string(s_.cur.tradeDate) + " and " +
                                  std::to_string(s_.next.tradeDate) + " have overlapping sessions");
    }
  }

  void Advance() {
    if (!s_.nextExists) return;
    KeepForFills();
    s_.cur = std::move(s_.next);
    s_.slot = 0;
    if constexpr (kFields) s_.fields.NewDay();
    ReserveDay();
    LoadNext();
  }

  // Room for the bars of the current day: one a slot, or one for day bars;
  // without fill bars no more than there are ticks, so that sparse ticks
  // under short bars do not hold a day's worth of room each.
  void ReserveDay() {
    std::size_t extra = dayBars_ ? std::size_t{1} : s_.cur.slots.size();
    if (!options_.fillBars) {
      const std::size_t left = s_.summary.ticks > s_.summary.bars ? s_.summary.ticks - s_.summary.bars : 0;
      extra = std::min(extra, left);
    }
    sink_.Reserve(extra);
  }

  void Emit(std::int32_t day, const sec_time& stamp, const Bar& values) {
    Bar b = values;
    b.time = stamp;
    if constexpr (kFields) {
      sink_(b, s_.fields, s_.fold.count);
    } else {
      sink_(b);
    }
    ++s_.summary.bars;
    if (!s_.haveBarDay || s_.lastBarDay != day) ++s_.summary.tradingDays;
    s_.haveBarDay = true;
    s_.lastBarDay = day;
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
  // The slots from (s_.fillDay, s_.fillSlot) on are still unfilled; the grid of
  // s_.fillDay is kept when the cursor leaves that day.
  void KeepForFills() {
    if (options_.fillBars && s_.haveClose && !s_.cur.Empty() && s_.cur.day == s_.fillDay) {
      s_.fillGrid = std::move(s_.cur);
    }
  }

  // Emits the fill bars of the unfilled slots before slot `until` of the
  // current day.
  void FillUpTo(std::size_t until) {
    if (!options_.fillBars || !s_.haveClose) return;
    std::int32_t day = s_.fillDay;
    std::size_t slot = s_.fillSlot;
    const Bar fill{{}, 0.0, s_.lastClose, s_.lastClose, s_.lastClose, s_.lastClose, 0};
    while (day < s_.cur.day) {
      const DayGrid g = day == s_.fillGrid.day && !s_.fillGrid.Empty() ? std::move(s_.fillGrid) : grids_.Grid(day);
      const std::size_t n = BarSlots(g);
      if (slot < n) sink_.Reserve(n - slot);
      for (; slot < n; ++slot) Emit(day, Stamp(g, slot), fill);
      const auto next = calendar_.Next(day);
      if (!next) return;
      day = *next;
      slot = 0;
    }
    s_.fillGrid = DayGrid{};
    for (; slot < until; ++slot) Emit(day, Stamp(s_.cur, slot), fill);
  }

  // Emits the bar of the current slot (or day) when ticks were folded into
  // it, with the fill bars before it.
  void CloseSlot() {
    if (s_.cur.Empty() || s_.fold.count == 0) return;
    const std::size_t slot = dayBars_ ? 0 : s_.slot;
    const sec_time& stamp = Stamp(s_.cur, slot);
    FillUpTo(slot);
    if (s_.fold.unordered) Extremes(s_.fold);
    // A sink that keeps closed bars (a stream's, for revisions) is told the
    // fold of each real bar before it gets the bar.
    if constexpr (requires(const Sink& k, const Fold& f) { k.Closing(f); }) sink_.Closing(s_.fold);
    if constexpr (kFields) SettleFields(s_.fold);
    Emit(s_.cur.day, stamp, {stamp, s_.fold.volume, s_.fold.close, s_.fold.open, s_.fold.high, s_.fold.low,
                           RealBarFlag});
    s_.lastClose = s_.fold.close;
    s_.haveClose = true;
    s_.fold = Fold{};
    s_.fillDay = s_.cur.day;
    s_.fillSlot = slot + 1;
  }

  void FinishDay() {
    if (s_.cur.Empty()) return;
    if (dayBars_) {
      CloseSlot();
    } else {
      for (; s_.slot < s_.cur.slots.size(); ++s_.slot) CloseSlot();
    }
    s_.slot = s_.cur.slots.size() - 1;
  }

public:
  // ---- The parts a stream adds: closing slots on time.

  // The moment at which slot `slot` of grid g closes on time: its end plus
  // `delay` seconds; a slot that holds a tick at its end (a session's last
  // slot) closes only past its end, at the end plus max(delay, 1). For day
  // bars the slot is the whole day. `nextFirst` is the next trading day's
  // first moment, if any (a day that ends where the next starts hands a
  // tick at that moment on).
  std::int64_t ClosingMoment(const DayGrid& g, std::size_t slot, std::optional<std::int64_t> nextFirst,
                             std::int64_t delay) const {
    const std::size_t last = dayBars_ ? g.slots.size() - 1 : slot;
    const std::int64_t e = g.end[last];
    return e + (HoldsEnd(g, last, nextFirst) ? std::max<std::int64_t>(delay, 1) : delay);
  }

  // Whether a tick exactly at the end of slot `slot` of g falls into it (as
  // Place decides).
  bool HoldsEnd(const DayGrid& g, std::size_t slot, std::optional<std::int64_t> nextFirst) const {
    const bool endGoesOn = kRuled && rules_.sessionEnd == SessionEndTicks::NextSlot;
    const std::size_t n = g.slots.size();
    const std::int64_t e = g.end[slot];
    if (endGoesOn || !g.endsSession[slot]) return false;
    if (slot + 1 < n && g.start[slot + 1] == e) return false;
    return !(slot + 1 == n && nextFirst && *nextFirst == e);
  }

  // Whether moment m, earlier than the latest one met, still falls into the
  // slot under the cursor (for day bars, into its day): from the slot's start,
  // or with break ticks going on to the next slot, from past the slot before.
  bool InOpenSlot(std::int64_t m) const {
    if (!s_.started || s_.cur.Empty() || s_.slot >= s_.cur.slots.size()) return false;
    if (dayBars_ || s_.slot == 0) return m >= s_.cur.First();
    std::int64_t lower = s_.cur.start[s_.slot];
    if (kRuled && rules_.breaks == BreakTicks::NextSlot) {
      const std::size_t before = s_.slot - 1;
      lower = s_.cur.end[before] + (HoldsEnd(s_.cur, before, std::nullopt) ? 1 : 0);
    } else if (lower == s_.cur.end[s_.slot - 1] && HoldsEnd(s_.cur, s_.slot - 1, std::nullopt)) {
      lower += 1;
    }
    return m >= lower;
  }

  // Whether this walk is a stream's: ticks that went back late may lie
  // among the open bar's own.
  void SetStreamed() { streamed_ = true; }

  // The first moment of the trading day after `day`, if it has sessions.
  std::optional<std::int64_t> NextFirst(std::int32_t day) const {
    if (day == s_.cur.day && s_.started) {
      if (s_.next.Empty()) return std::nullopt;
      return s_.next.First();
    }
    const auto next = calendar_.Next(day);
    if (!next) return std::nullopt;
    const DayGrid g = grids_.Grid(*next);
    if (g.Empty()) return std::nullopt;
    return g.First();
  }

  // Closes what has closed by moment m: the open bar when m reaches its
  // closing moment, then the empty slots m passes, each a fill bar with fill
  // bars on (after a first real bar). `closed` rises to the first moment a
  // tick can still be folded at: the end of the last slot closed, or one past
  // it for a slot that holds its end. Nothing before the first tick.
  void AdvanceTo(std::int64_t m, std::int64_t delay, std::int64_t& closed) {
    if (!s_.started || s_.cur.Empty()) return;
    std::int32_t day = s_.cur.day;
    std::size_t slot = dayBars_ ? 0 : std::min(s_.slot, s_.cur.slots.size() - 1);
    if (s_.fold.count > 0) {
      const auto nextFirst = NextFirst(day);
      if (m < ClosingMoment(s_.cur, slot, nextFirst, delay)) return;
      CloseSlot();
      closed = std::max(closed, ClosingMoment(s_.cur, slot, nextFirst, 0));
      ++slot;
    }
    const bool fill = options_.fillBars && s_.haveClose;
    if (fill) {
      day = s_.fillDay;
      slot = s_.fillSlot;
    }
    const Bar filler{{}, 0.0, s_.lastClose, s_.lastClose, s_.lastClose, s_.lastClose, 0};
    for (;;) {
      const bool current = day == s_.cur.day;
      DayGrid other;
      if (!current) other = day == s_.fillGrid.day && !s_.fillGrid.Empty() ? s_.fillGrid : grids_.Grid(day);
      const DayGrid& g = current ? s_.cur : other;
      const std::size_t n = BarSlots(g);
      if (n > 0 && g.First() > m) break;  // nothing of this day or later has closed
      const auto nextFirst = n > 0 ? NextFirst(day) : std::nullopt;
      for (; slot < n; ++slot) {
        if (m < ClosingMoment(g, slot, nextFirst, delay)) break;
        if (fill) Emit(day, Stamp(g, slot), filler);
        closed = std::max(closed, ClosingMoment(g, slot, nextFirst, 0));
      }
      if (slot < n) break;
      const auto next = calendar_.Next(day);
      if (!next) break;
      day = *next;
      slot = 0;
    }
    if (fill) {
      s_.fillDay = day;
      s_.fillSlot = slot;
    }
  }

  // The open bar, if ticks were folded into it.
  std::optional<Bar> Forming() const {
    if (!s_.started || s_.cur.Empty() || s_.fold.count == 0) return std::nullopt;
    const std::size_t slot = dayBars_ ? 0 : s_.slot;
    const sec_time& stamp = Stamp(s_.cur, slot);
    const MinMax choice = FoldedChoice(s_.fold);
    return Bar{stamp, s_.fold.volume, s_.fold.close, s_.fold.open, choice.High(), choice.Low(), RealBarFlag};
  }

  WalkState& State() { return s_; }
  const WalkState& State() const { return s_; }

 private:

  const Ticks& ticks_;
  const std::size_t* order_;  // processing position -> tick index; null: the same
  std::size_t base_;          // the processing position of ticks_[0]
  const CalendarIndex& calendar_;
  const BarOptions& options_;
  const BarRules& rules_;
  bool dayBars_;
  DayGrids& grids_;  // the day source: each trading day's slot grid
  Sink sink_;
  WalkState s_;
  bool streamed_ = false;
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_HISTORY_WALK_H
