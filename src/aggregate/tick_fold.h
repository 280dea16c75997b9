// The fold of ticks into one bar, written once for MergeSecK and for the
// whole-history call (its general step and its tight loop over a run of
// ticks): the volume summed from 0.0 in order, open and close the first and
// last prices, the lowest price the first of equal ones and the highest the
// last, as std::minmax_element picks them. A NaN price makes the order
// partial; a fold that met one says so in `unordered`, and its caller then
// asks std::minmax_element itself over the bar's ticks.
#ifndef VOKUTIL_SRC_AGGREGATE_TICK_FOLD_H
#define VOKUTIL_SRC_AGGREGATE_TICK_FOLD_H

#include <cstddef>

#include "records/bar_rules.h"

namespace KUtil::detail {

struct TickFold {
  std::size_t count = 0;
  double volume = 0.0;
  double open = 0.0;
  double close = 0.0;
  double low = 0.0;
  double high = 0.0;
  bool unordered = false;

  // One tick's step on running values, for a loop that keeps them in
  // registers; the close is the caller's (the last price folded).
  [[gnu::always_inline]] static constexpr void Step(double price, double tickVolume, double& volume, double& low,
                             double& high, bool& unordered) {
    volume += tickVolume;
    low = LowerPrice(price, low);
    high = HigherPrice(price, high);
    unordered |= price != price;
  }

  [[gnu::always_inline]] constexpr void Add(double price, double tickVolume) {
    if (count == 0) open = low = high = price;
    Step(price, tickVolume, volume, low, high, unordered);
    close = price;
    ++count;
  }
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_AGGREGATE_TICK_FOLD_H
