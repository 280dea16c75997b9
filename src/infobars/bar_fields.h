// The fields of a bar beside its prices and volume (InfoField* bits), one
// definition for time bars and information bars alike: the signed tick, the
// sums a bar keeps and the columns they are written to.
#ifndef VOKUTIL_SRC_INFOBARS_BAR_FIELDS_H
#define VOKUTIL_SRC_INFOBARS_BAR_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

// Throws std::invalid_argument naming the option ("BarFieldOptions.fields")
// when time bars cannot have these fields, or the call and the first tick
// whose side is not -1, 0 or 1.
void CheckBarFields(const TickColumns& ticks, const BarFieldOptions& options, const std::int8_t* sides,
                    const double* openInterest, const char* call = "BuildBarsWithFields");

// The signed tick b of a trade at `price`: its side where given and not 0,
// else the tick rule over the scope's trades before it (the sign of the price
// change from the previous trade, that trade's b when the price is
// unchanged, 0 for the scope's first trade). `have`, `previousPrice` and
// `previousSign` are the rule's state, moved on to this trade.
[[gnu::always_inline]] inline int SignedTick(double price, int side, bool& have, double& previousPrice,
                                             int& previousSign) {
  // Without branches, as masks: signs flip at random in a feed.
  const int change = (price > previousPrice) - (price < previousPrice);
  const int rule = (change | (previousSign & -static_cast<int>(change == 0))) & -static_cast<int>(have);
  const int b = side | (rule & -static_cast<int>(side == 0));
  have = true;
  previousPrice = price;
  previousSign = b;
  return b;
}

// The sums of one bar's fields.
struct FieldSums {
  double turnover = 0.0;  // price * volume * multiplier, in trade order
  double buyVolume = 0.0;
  double sellVolume = 0.0;
  std::int64_t trades = 0;  // ticks with volume above 0
  std::int64_t ticks = 0;

  // A tick (or part of a split trade) of `volume` with signed tick b (0 for
  // a tick that is no trade): signs flip at random in a feed, so the sums
  // take them without branches, and x * 1.0 is x.
  [[gnu::always_inline]] void Add(double price, double volume, double multiplier, int b) {
    // By b + 1 (0, 1 or 2) from tables, which the compiler cannot turn
    // into branches.
    static constexpr double kBuy[3] = {0.0, 0.0, 1.0};
    static constexpr double kSell[3] = {1.0, 0.0, 0.0};
    turnover += price * volume * multiplier;
    buyVolume += volume * kBuy[b + 1];
    sellVolume += volume * kSell[b + 1];
    trades += volume > 0;
    ++ticks;
  }

  // The same without the signed volumes, which stay 0, and without the
  // count of ticks, which the walk's fold keeps.
  [[gnu::always_inline]] void AddUnsigned(double price, double volume, double multiplier) {
    turnover += price * volume * multiplier;
    trades += volume > 0;
  }

  // The same with the signed volumes, from a table of pairs by b + 1 that
  // the compiler can take as one vector.
  [[gnu::always_inline]] void AddSigned(double price, double volume, double multiplier, int b) {
    static constexpr double kSides[3][2] = {{0.0, 1.0}, {0.0, 0.0}, {1.0, 0.0}};
    turnover += price * volume * multiplier;
    buyVolume += volume * kSides[b + 1][0];
    sellVolume += volume * kSides[b + 1][1];
    trades += volume > 0;
  }
};

// The tick rule's state over a trading day's trades (SignedTick's): the
// previous trade's price and signed tick. Before the day's first trade the
// price is NaN, which no price compares with, so that the first trade takes
// the sign 0 as SignedTick gives it (a NaN price leaves the sign as a price
// unchanged does, there too).
struct TickRule {
  double previousPrice = std::numeric_limits<double>::quiet_NaN();
  int previousSign = 0;
};

// The signed tick of a tick of `volume` (SignedTick's for a trade, volume
// above 0, which moves the rule on; 0 for any other tick, which leaves it),
// by selects: quotes and trades mix and signs flip at random in a feed.
// kSides: the tick's side, where not 0, is its sign.
template <bool kSides>
[[gnu::always_inline]] inline int SignedTrade(double price, int side, double volume, TickRule& rule) {
  const bool trade = volume > 0;
  const int change = (price > rule.previousPrice) - (price < rule.previousPrice);
  int b = change != 0 ? change : rule.previousSign;
  if constexpr (kSides) b = side != 0 ? side : b;
  b = trade ? b : 0;
  rule.previousPrice = trade ? price : rule.previousPrice;
  rule.previousSign = trade ? b : rule.previousSign;
  return b;
}

// What the walk folds for a bar's fields beside its prices and volume: the
// open bar's sums, the tick rule of the current trading day, the open bar's
// first and last tick as the fields take them (once settled), and the open
// interest of the last real bar, which fill bars carry.
struct FieldFold {
  FieldSums sums;
  TickRule rule;
  // With a cumulative turnover column: the figure at the open bar's last
  // tick, and at the last tick of the bar before it on the trading day.
  double lastCumulative = 0.0;
  double dayCumulative = 0.0;
  std::int64_t firstTime = 0;
  std::int64_t lastTime = 0;
  double interest = 0.0;
  double lastInterest = 0.0;

  // A new trading day: the tick rule and the day's turnover start again.
  void NewDay() {
    rule = TickRule{};
    dayCumulative = 0.0;
  }
};

// The volume-weighted price of a bar; InvalidDoubleValue without volume.
inline double Vwap(double turnover, double volume, double multiplier) {
  return volume > 0 ? turnover / (volume * multiplier) : InvalidDoubleValue;
}

// The time of tick i as the firstTime and lastTime fields give it: its order
// key when there is one, else its local moment as yyyymmddhhmmss.
inline std::int64_t FieldTime(const TickColumns& ticks, std::size_t i) {
  return ticks.orderKey != nullptr ? ticks.orderKey[i]
                                   : std::int64_t{ticks.calendarDate[i]} * 1000000 + ticks.timeOfDay[i];
}

// Appends one bar's fields that `asked` names (InfoField* bits) but
// imbalance and threshold, which are information bars' own.
inline void PushFields(InfoBarColumns& x, std::uint32_t asked, const FieldSums& s, double volume,
                       double multiplier, std::int64_t firstTime, std::int64_t lastTime,
                       double openInterest) {
  if (asked & InfoFieldTurnover) x.turnover.push_back(s.turnover);
  if (asked & InfoFieldVwap) x.vwap.push_back(Vwap(s.turnover, volume, multiplier));
  if (asked & InfoFieldTrades) x.trades.push_back(s.trades);
  if (asked & InfoFieldTicks) x.ticks.push_back(s.ticks);
  if (asked & InfoFieldBuyVolume) x.buyVolume.push_back(s.buyVolume);
  if (asked & InfoFieldSellVolume) x.sellVolume.push_back(s.sellVolume);
  if (asked & InfoFieldFirstTime) x.firstTime.push_back(firstTime);
  if (asked & InfoFieldLastTime) x.lastTime.push_back(lastTime);
  if (asked & InfoFieldOpenInterest) x.openInterest.push_back(openInterest);
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_INFOBARS_BAR_FIELDS_H
