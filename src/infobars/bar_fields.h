// The fields of a bar beside its prices and volume (InfoField* bits), one
// definition for time bars and information bars alike: the signed tick, the
// sums a bar keeps and the columns they are written to.
#ifndef VOKUTIL_SRC_INFOBARS_BAR_FIELDS_H
#define VOKUTIL_SRC_INFOBARS_BAR_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

// Throws std::invalid_argument naming the option ("BarFieldOptions.fields")
// when time bars cannot have these fields, or the first tick whose side is
// not -1, 0 or 1.
void CheckBarFields(const TickColumns& ticks, const BarFieldOptions& options, const std::int8_t* sides,
                    const double* openInterest);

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
