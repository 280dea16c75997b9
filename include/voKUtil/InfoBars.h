// Information bars: bars that close on the clock of the market (a number of
// trades, of shares, of money traded, or the imbalance or runs of buyer- and
// seller-initiated trading) rather than on the clock of the wall. docs/INFO_BARS.md
// gives the definitions and a worked example.
//
// Rules a reader meets here, written down once:
// - Ticks are placed on trading days and sessions by the trading calendar
//   (FindTradingDays, GetTradingDaySessions), as BuildBars places them; ticks
//   outside every session are left out and counted in the summary.
// - A trade is a tick with volume above 0. Its measure is 1 (tick clock),
//   its volume (volume clock) or price * volume * multiplier (value clock). A
//   tick with volume 0 joins the forming bar's prices and tick count but
//   measures 0 and is no trade, unless countZeroVolume makes it count 1 on
//   the tick clock.
// - The signed tick b of a trade is its side (+1 buyer-, -1 seller-initiated)
//   where a side is given and not 0; else the tick rule: the sign of the
//   price change from the scope's previous trade, that trade's b when the
//   price is unchanged, 0 for the scope's first trade.
// - A scope (a trading day by default, a session, or the whole history)
//   resets every accumulator and the tick rule; no bar holds ticks of two
//   scopes. The bar still forming at a scope's end is emitted flagged
//   InfoBarPartial, or dropped and counted.
// - Each bar is stamped with its last tick: its trading day, calendar date
//   and time of day.
#ifndef VOKUTIL_INFO_BARS_H
#define VOKUTIL_INFO_BARS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "voKUtil/Export.h"
#include "voKUtil/TradingCalendar.h"

namespace KUtil {

// Bits of InfoBarColumns::bars.flags beside RealBarFlag, which every
// information bar carries.
inline constexpr std::int32_t InfoBarPartial = 0x100;  // cut by the scope's end
inline constexpr std::int32_t InfoBarSplit = 0x200;    // holds part of a split trade
inline constexpr std::int32_t InfoBarWarmUp = 0x400;   // closed at the initial expected trade count
inline constexpr std::int32_t InfoBarCapped = 0x800;   // closed at maxTrades

// Bits of InfoBarOptions::fields: the InfoBarColumns fields to compute. A
// field not asked for costs nothing and its column stays empty.
inline constexpr std::uint32_t InfoFieldTurnover = 0x1;
inline constexpr std::uint32_t InfoFieldVwap = 0x2;
inline constexpr std::uint32_t InfoFieldTrades = 0x4;
inline constexpr std::uint32_t InfoFieldTicks = 0x8;
inline constexpr std::uint32_t InfoFieldBuyVolume = 0x10;
inline constexpr std::uint32_t InfoFieldSellVolume = 0x20;
inline constexpr std::uint32_t InfoFieldFirstTime = 0x40;
inline constexpr std::uint32_t InfoFieldLastTime = 0x80;
inline constexpr std::uint32_t InfoFieldImbalance = 0x100;
inline constexpr std::uint32_t InfoFieldThreshold = 0x200;
inline constexpr std::uint32_t InfoFieldOpenInterest = 0x400;  // needs an open-interest column
inline constexpr std::uint32_t InfoFieldAll = 0x7ff;

enum class InfoClock : std::int32_t { Tick = 0, Volume = 1, Value = 2 };

enum class InfoBarKind : std::int32_t {
  Threshold = 0,  // close when the accumulated measure reaches theta
  Imbalance = 1,  // close when |sum of b * measure| reaches H
  Runs = 2,       // close when the runs statistic reaches H
};

// Threshold bars: where the trade that crosses theta goes.
enum class Overshoot : std::int32_t {
  Keep = 0,   // wholly into the closing bar; the next bar starts from 0
  Carry = 1,  // trade t joins bar floor(C[t-1] / theta) of the scope's running sum C
  Split = 2,  // cut at the trade's price so that each bar holds exactly theta
};

// Runs bars: the statistic compared against H.
enum class RunsRule : std::int32_t {
  Book = 0,         // the larger of the bar's buy-side and sell-side sums of the measure
  Consecutive = 1,  // the measure of the current run of same-side trades
};

enum class InfoScope : std::int32_t { TradingDay = 0, Session = 1, Never = 2 };

// Where the threshold (theta, or H of imbalance and runs bars) comes from.
enum class ThresholdMode : std::int32_t {
  Fixed = 0,       // `threshold`
  PerDay = 1,      // `dayThresholds`, one per trading day
  BarsPerDay = 2,  // the measure of the previous trading days over barsPerDay
  Ewma = 3,        // imbalance and runs bars: from expectations, as below
};

struct InfoBarOptions {
  InfoBarKind kind = InfoBarKind::Threshold;
  InfoClock clock = InfoClock::Volume;
  double multiplier = 1.0;       // value clock: money per price point and unit of volume
  bool countZeroVolume = false;  // tick clock: a tick with volume 0 counts 1
  Overshoot overshoot = Overshoot::Keep;
  RunsRule runsRule = RunsRule::Book;
  InfoScope scope = InfoScope::TradingDay;
  bool keepPartial = true;  // emit the bar forming at a scope's end (else drop it)

  ThresholdMode mode = ThresholdMode::Fixed;
  double threshold = 0.0;  // Fixed
  // PerDay: (trading day yyyymmdd, threshold); every trading day with ticks needs one.
  std::vector<std::pair<std::uint32_t, double>> dayThresholds;
  // BarsPerDay: theta of day d = (the measure of the lookbackDays previous
  // trading days with trades) / (their number * barsPerDay); initialThreshold
  // on the first day. Never a look-ahead.
  double barsPerDay = 0.0;
  std::uint32_t lookbackDays = 1;
  double initialThreshold = 0.0;

  // Ewma: H = max(hMin, clamp(E[T], minExpectedTrades, maxExpectedTrades) * S)
  // fixed when a bar opens, with E[T] the EWMA (span barSpan) of completed
  // bars' trade counts and S |E[b * measure]| (imbalance) or
  // max(P[buy] E[measure | buy], (1 - P[buy]) E[measure | sell]) (runs), EWMAs
  // over trades of span tradeSpan. EWMAs follow pandas ewm(span, adjust=False):
  // the first value starts them. Until E[T] has a value the bar is a warm-up
  // bar that closes after initialExpectedTrades trades.
  double barSpan = 0.0;
  double tradeSpan = 0.0;
  double initialExpectedTrades = 0.0;
  double hMin = 0.0;  // required, above 0
  double minExpectedTrades = 1.0;
  double maxExpectedTrades = 1e18;
  bool carryExpectations = false;  // keep the EWMAs from one scope to the next

  // A bar closes at this many trades whatever its measure; 0: no cap.
  std::uint64_t maxTrades = 0;

  // The InfoBarColumns fields beside `bars` to compute (InfoField* bits);
  // none by default.
  std::uint32_t fields = 0;
};

// The bars as columns, one entry per bar, in time order: `bars` as BuildBars
// gives them (stamped with the last tick), and the information-bar fields
// asked for in InfoBarOptions::fields (the others stay empty).
struct InfoBarColumns {
  BarColumns bars;
  std::vector<double> turnover;     // sum of price * volume * multiplier, in trade order
  std::vector<double> vwap;         // turnover / (volume * multiplier); InvalidDoubleValue without volume
  std::vector<std::int64_t> trades;  // ticks with volume above 0
  std::vector<std::int64_t> ticks;   // ticks, volume 0 included
  std::vector<double> buyVolume;     // volume of trades with b = +1
  std::vector<double> sellVolume;    // volume of trades with b = -1
  // The first and last tick's order key when there is one, else their local
  // moment as yyyymmddhhmmss.
  std::vector<std::int64_t> firstTime;
  std::vector<std::int64_t> lastTime;
  // Sum of b * measure (threshold and imbalance bars) or the runs statistic
  // at the close (runs bars).
  std::vector<double> imbalance;
  // The bar's theta or H; InvalidDoubleValue for warm-up bars.
  std::vector<double> threshold;
  // The open interest of the bar's last tick.
  std::vector<double> openInterest;
};

struct InfoBarsResult {
  InfoBarColumns bars;
  // As BuildBars counts; `used` holds the ticks of emitted bars, so that
  // ticks == used + droppedTicks + the reasons for leaving ticks out.
  BarsSummary summary;
  std::size_t partialBars = 0;   // emitted with InfoBarPartial
  std::size_t droppedBars = 0;   // forming bars dropped at a scope's end
  std::size_t droppedTicks = 0;  // the ticks of those bars
};

// Throws std::invalid_argument naming the option ("InfoBarOptions.hMin") when
// the options cannot make bars: a threshold, multiplier or span not a finite
// number above 0, minExpectedTrades above maxExpectedTrades, split on the
// tick clock or for other bars than threshold bars, Ewma for threshold bars,
// carry with a threshold that may change within a scope, unknown field bits.
VOKUTIL_API void CheckInfoBarOptions(const InfoBarOptions& options);

// The information bars of a whole history. `sides` (optional, `count`
// entries of -1, 0 or +1) gives the side of each trade, `openInterest`
// (optional, `count` entries) each tick's open interest, which the
// openInterest field needs. Out-of-order input is
// processed in time order (stable; ties by the order key). Throws
// std::invalid_argument for bad options (CheckInfoBarOptions), a missing
// column, a price that is not finite, a volume that is not a finite number 0
// or above, a side other than -1, 0 or 1, a trading day without a threshold
// (PerDay) or whose previous days measure 0 (BarsPerDay), or a template or
// calendar that is not sound, or the openInterest field asked for without
// its column.
//   1000 shares a bar from ticks of 400, 400, 400, 400, 400 on one day:
//   keep -> 1200, then 800 flagged partial; carry -> 1200, then 800 complete:
//   the third trade joins the first bar (C before it is 800 < 1000) and its
//   excess of 200 counts toward the second, which the fifth trade fills.
VOKUTIL_API InfoBarsResult BuildInfoBars(const TickColumns& ticks, const TradingCalendar& calendar,
                                         const SessionTemplate& sessions,
                                         const InfoBarOptions& options,
                                         const std::int8_t* sides = nullptr,
                                         const double* openInterest = nullptr);

// ---- Fields of time bars

// The InfoField* bits time bars take: every field but imbalance and
// threshold, which belong to information bars.
inline constexpr std::uint32_t InfoFieldTimeBars = InfoFieldAll & ~(InfoFieldImbalance | InfoFieldThreshold);

// The fields BuildBarsWithFields computes beside the bars.
struct BarFieldOptions {
  std::uint32_t fields = 0;  // InfoField* bits of InfoFieldTimeBars
  double multiplier = 1.0;   // money per price point and unit of volume, for turnover and vwap
};

struct FieldBarsResult {
  // `bars` as BuildBars gives them, and the fields asked for (the others,
  // imbalance and threshold always, stay empty).
  InfoBarColumns bars;
  BarsSummary summary;  // as BuildBars counts
};

// Time bars with fields: the bars of BuildBars(ticks, calendar, sessions,
// options, rules), bit for bit, and in the same walk the fields asked for,
// one entry per bar, by the definitions of InfoBarColumns. The signed tick
// of buyVolume and sellVolume is the trade's side where `sides` gives one
// (-1, 0 or +1 per tick), else the tick rule over the trading day's trades.
// A fill bar has turnover, trades, ticks, buyVolume and sellVolume 0, vwap
// InvalidDoubleValue, firstTime and lastTime 0 (it has no tick), and the open
// interest of the last real bar before it. Throws std::invalid_argument as
// BuildBars does, and naming the option ("BarFieldOptions.fields") for field
// bits outside InfoFieldTimeBars, a multiplier not a finite number above 0,
// openInterest asked for without its column, or naming the tick for a side
// other than -1, 0 or 1.
//   fields = InfoFieldVwap | InfoFieldTrades: 1-minute bars of ticks
//   (10.0, 100), (10.5, 300) in one minute: vwap 10.375, trades 2.
VOKUTIL_API FieldBarsResult BuildBarsWithFields(const TickColumns& ticks, const TradingCalendar& calendar,
                                                const SessionTemplate& sessions, const BarOptions& options,
                                                const BarRules& rules, const BarFieldOptions& fields,
                                                const std::int8_t* sides = nullptr,
                                                const double* openInterest = nullptr);

// The columns of a tick history that the fields read beside its prices and
// volumes, one value a tick, each null for none.
struct BarFieldColumns {
  const std::int8_t* sides = nullptr;  // -1, 0 or +1: seller- or buyer-initiated, or not known
  const double* openInterest = nullptr;
  // The trading day's turnover so far at each tick, the cumulative figure a
  // vendor's tick file carries: a bar's turnover is then its increment, the
  // figure at the bar's last tick less the figure at the last tick of the
  // bar before it on the same trading day (0 before the day's first bar),
  // and not the sum of price * volume * multiplier. The turnover of ticks
  // left out (in a break, say) so goes to the next bar of their day, and a
  // day's bars add up to the figure at its last tick used. Money already:
  // the multiplier does not scale it (vwap still divides by volume *
  // multiplier). A figure that goes down gives a bar a turnover below 0.
  const double* cumulativeTurnover = nullptr;
};

// BuildBarsWithFields over the columns of `columns`; with
// cumulativeTurnover, turnover (and vwap) come from its increments. Throws
// as the call above does, and naming the tick whose cumulative turnover is
// not a finite number.
//   ticks 09:00:10 and 09:00:40, cumulative turnover 1000 and 4300, then
//   09:01:05 at 6400: 1-minute turnovers 4300 and 2100.
VOKUTIL_API FieldBarsResult BuildBarsWithFields(const TickColumns& ticks, const TradingCalendar& calendar,
                                                const SessionTemplate& sessions, const BarOptions& options,
                                                const BarRules& rules, const BarFieldOptions& fields,
                                                const BarFieldColumns& columns);

// One trading day's bars with fields (rows [begin, end) of `bars`, as
// BuildBarsWithFields gives them, in time order) on the day's coarser slots
// (GetTradingDaySlots; one slot from the day's first start to its last end
// for a day bar): the bars as CoarsenSlotBars places and combines them, and
// the fields of `fields.fields` folded: turnover, trades, ticks, buyVolume
// and sellVolume summed, vwap recomputed from the sums (fields.multiplier),
// firstTime of the slot's first bar with a tick, lastTime of its last,
// openInterest of its last bar. The fields asked for must be in `bars`.
// Throws std::invalid_argument as CoarsenSlotBars does, for begin > end or
// end past the bars, and naming the field that `bars` lacks.
//   1m bars 09:00 (turnover 100, volume 10) and 09:01 (turnover 330, volume
//   30) on the slot 09:00-09:05: turnover 430, vwap 10.75
VOKUTIL_API InfoBarColumns CoarsenFieldBars(const InfoBarColumns& bars, std::size_t begin, std::size_t end,
                                            const std::vector<std::pair<sec_time, sec_time>>& slots,
                                            const BarFieldOptions& fields);

}  // namespace KUtil

#endif  // VOKUTIL_INFO_BARS_H
