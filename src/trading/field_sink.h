// The sink of time bars with fields: the bars as columns, and for each real
// bar the fields of bar_fields.h over the ticks the walk folded into it,
// handed over in order as the bar closes, while they are still near.
#ifndef VOKUTIL_SRC_TRADING_FIELD_SINK_H
#define VOKUTIL_SRC_TRADING_FIELD_SINK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "infobars/bar_fields.h"
#include "trading/bar_sink.h"
#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

class FieldSink {
 public:
  FieldSink(InfoBarColumns& out, const TickColumns& ticks, const BarFieldOptions& options,
            const std::int8_t* sides, const double* openInterest)
      : out_(out),
        ticks_(ticks),
        sides_(sides),
        openInterest_(openInterest),
        asked_(options.fields),
        multiplier_(options.multiplier),
        signs_((options.fields & (InfoFieldBuyVolume | InfoFieldSellVolume)) != 0) {}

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

  // A real bar of trading day `tradeDate` and its ticks in order: i from
  // `begin` to `end`, or indexes[k] for k from `begin` to `end`. The tick
  // rule starts again with each trading day.
  void FieldBar(std::uint32_t tradeDate, const std::size_t* indexes, std::size_t begin, std::size_t end) {
    if (tradeDate != day_) {
      day_ = tradeDate;
      have_ = false;
      previousPrice_ = 0.0;
      previousSign_ = 0;
    }
    if (indexes == nullptr) {
      Fold(begin, end, [](std::size_t k) { return k; });
    } else {
      Fold(begin, end, [indexes](std::size_t k) { return indexes[k]; });
    }
  }

  // A bar: a real one takes the fields of the ticks handed over before it,
  // a fill bar (none were) the fill rule.
  void operator()(const Bar& b) {
    ColumnSink{out_.bars}(b);
    if (asked_ == 0) return;
    if (first_ == kNone) {
      PushFields(out_, asked_, FieldSums{}, 0.0, multiplier_, 0, 0, lastOpenInterest_);
      return;
    }
    if (asked_ & InfoFieldOpenInterest) lastOpenInterest_ = openInterest_[last_];
    PushFields(out_, asked_, sums_, b.volume, multiplier_, FieldTime(ticks_, first_), FieldTime(ticks_, last_),
               lastOpenInterest_);
    first_ = kNone;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The sums over the ticks at(k), k from begin to end (begin < end), in
  // locals.
  template <typename At>
  [[gnu::always_inline]] void Fold(std::size_t begin, std::size_t end, At at) {
    const double* price = ticks_.price;
    const double* volume = ticks_.volume;
    const std::int8_t* sides = sides_;
    const double multiplier = multiplier_;
    FieldSums sums;
    if (signs_) {
      bool have = have_;
      double previousPrice = previousPrice_;
      int previousSign = previousSign_;
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t i = at(k);
        const double p = price[i];
        const double v = volume[i];
        int b = 0;
        if (v > 0) b = SignedTick(p, sides != nullptr ? sides[i] : 0, have, previousPrice, previousSign);
        sums.Add(p, v, multiplier, b);
      }
      have_ = have;
      previousPrice_ = previousPrice;
      previousSign_ = previousSign;
    } else {
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t i = at(k);
        sums.Add(price[i], volume[i], multiplier, 0);
      }
    }
    sums_ = sums;
    first_ = at(begin);
    last_ = at(end - 1);
  }

  InfoBarColumns& out_;
  const TickColumns& ticks_;
  const std::int8_t* sides_;
  const double* openInterest_;
  std::uint32_t asked_;
  double multiplier_;
  bool signs_;  // buyVolume or sellVolume asked for: the signed tick is needed
  // The bar's sums, and its first and last tick (kNone: no tick handed over).
  FieldSums sums_;
  std::size_t first_ = kNone;
  std::size_t last_ = 0;
  // The tick rule over the trading day's trades.
  std::uint32_t day_ = InvalidValue;
  bool have_ = false;
  double previousPrice_ = 0.0;
  int previousSign_ = 0;
  double lastOpenInterest_ = 0.0;  // of the last real bar, carried by fill bars
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_FIELD_SINK_H
