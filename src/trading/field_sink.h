// The sink of time bars with fields: the bars as columns and, beside each,
// the fields of bar_fields.h. The walk folds a bar's fields while it folds
// its ticks (FieldFold, part of the walk's state, so that a stream keeps them
// between chunks), and hands them over with the bar.
#ifndef VOKUTIL_SRC_TRADING_FIELD_SINK_H
#define VOKUTIL_SRC_TRADING_FIELD_SINK_H

#include <cstddef>
#include <cstdint>

#include "infobars/bar_fields.h"
#include "trading/bar_sink.h"
#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

// What a bar's fields need of each tick beside its price and volume.
enum class Signs {
  None,   // no signed tick: neither buyVolume nor sellVolume asked for
  Rule,   // the tick rule alone (no side column)
  Sides,  // the side where given, else the tick rule
};

inline Signs SignsOf(std::uint32_t fields, const std::int8_t* sides) {
  if ((fields & (InfoFieldBuyVolume | InfoFieldSellVolume)) == 0) return Signs::None;
  return sides != nullptr ? Signs::Sides : Signs::Rule;
}

// kSigns: how the sums take the signed tick; without one the tick rule costs
// nothing. Each a loop of its own.
template <Signs kSigns>
class FieldSink {
 public:
  // Tells the walk to fold the fields beside the bars.
  static constexpr bool kFoldsFields = true;

  FieldSink(InfoBarColumns& out, const TickColumns& ticks, const BarFieldOptions& options,
            const std::int8_t* sides, const double* openInterest, const double* cumulativeTurnover = nullptr)
      : out_(out),
        ticks_(ticks),
        sides_(sides),
        openInterest_(openInterest),
        cumulative_(cumulativeTurnover),
        asked_(options.fields),
        multiplier_(options.multiplier) {}

  void Reserve(std::size_t extra) {
    ColumnSink{out_.bars}.Reserve(extra);
    if (asked_ & InfoFieldTurnover) Room(out_.turnover, extra);
    if (asked_ & InfoFieldVwap) Room(out_.vwap, extra);
    if (asked_ & InfoFieldTrades) Room(out_.trades, extra);
    if (asked_ & InfoFieldTicks) Room(out_.ticks, extra);
    if (asked_ & InfoFieldBuyVolume) Room(out_.buyVolume, extra);
    if (asked_ & InfoFieldSellVolume) Room(out_.sellVolume, extra);
    if (asked_ & InfoFieldFirstTime) Room(out_.firstTime, extra);
    if (asked_ & InfoFieldLastTime) Room(out_.lastTime, extra);
    if (asked_ & InfoFieldOpenInterest) Room(out_.openInterest, extra);
  }

  // Tick i of these ticks (price p, volume v) into the open bar's sums, on
  // running values the walk may keep in registers.
  [[gnu::always_inline]] void Step(FieldFold& f, std::size_t i, double p, double v) const {
    if constexpr (kSigns == Signs::None) {
      f.sums.AddUnsigned(p, v, multiplier_);
    } else if constexpr (kSigns == Signs::Rule) {
      f.sums.AddSigned(p, v, multiplier_, SignedTrade<false>(p, 0, v, f.rule));
    } else {
      f.sums.AddSigned(p, v, multiplier_, SignedTrade<true>(p, sides_[i], v, f.rule));
    }
  }

  // The open bar's first tick, i, and its last (where they lie in these
  // ticks; a stream's earlier chunk settled them before). The count of
  // ticks is the fold's.
  void SettleFirst(FieldFold& f, std::size_t i) const { f.firstTime = FieldTime(ticks_, i); }
  void SettleLast(FieldFold& f, std::size_t i) const {
    f.lastTime = FieldTime(ticks_, i);
    if (asked_ & InfoFieldOpenInterest) f.interest = openInterest_[i];
    if (cumulative_ != nullptr) f.lastCumulative = cumulative_[i];
  }

  // A bar and its fields: a real bar takes the sums folded (which start
  // again), a fill bar the fill rule.
  void operator()(const Bar& b, FieldFold& f, std::size_t count) {
    ColumnSink{out_.bars}(b);
    if ((b.flags & RealBarFlag) == 0) {
      PushFields(out_, asked_, FieldSums{}, 0.0, multiplier_, 0, 0, f.lastInterest);
      return;
    }
    f.lastInterest = f.interest;
    f.sums.ticks = static_cast<std::int64_t>(count);
    if (cumulative_ != nullptr) {  // the increment of the day's figure
      f.sums.turnover = f.lastCumulative - f.dayCumulative;
      f.dayCumulative = f.lastCumulative;
    }
    PushFields(out_, asked_, f.sums, b.volume, multiplier_, f.firstTime, f.lastTime, f.interest);
    f.sums = FieldSums{};
  }

 private:
  InfoBarColumns& out_;
  const TickColumns& ticks_;
  const std::int8_t* sides_;
  const double* openInterest_;
  const double* cumulative_;  // a cumulative turnover column, or null
  std::uint32_t asked_;
  double multiplier_;
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_FIELD_SINK_H
