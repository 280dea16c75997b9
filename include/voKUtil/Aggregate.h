// Bar aggregation: one second bar from the ticks of a bar, one day bar from
// the ticks or second bars of a day. Every record passed takes part, in the
// order given; an empty input, or a null pointer in a shared input, gives the
// default record.
#ifndef VOKUTIL_AGGREGATE_H
#define VOKUTIL_AGGREGATE_H

#include <memory>
#include <vector>

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace KUtil {

// One bar of ticks: the first tick's time and price as open, the last price
// as close, the extreme prices, the summed volume; flags 0, sequences -1.
VOKUTIL_API sec_K MergeSecK(const std::vector<tick_K>& ticks);
// MergeSecK over shared ticks.
VOKUTIL_API sec_K MergeSecK(const std::vector<std::shared_ptr<const tick_K>>& ticks);
// The day bar of a day's ticks, dated with the first tick's trading date.
VOKUTIL_API day_K MergeDayK(const std::vector<tick_K>& ticks);
// MergeDayK over shared ticks.
VOKUTIL_API day_K MergeDayK(const std::vector<std::shared_ptr<const tick_K>>& ticks);
// The day bar of a day's second bars: open, high and low from the real bars
// (flag 0x10) when there are any, close from the last bar, volume summed.
VOKUTIL_API day_K MergeDayK(const std::vector<sec_K>& bars);
// MergeDayK over shared second bars.
VOKUTIL_API day_K MergeDayK(const std::vector<std::shared_ptr<const sec_K>>& bars);
// A day bar from one tick: its trading date, volume, and its price four times.
VOKUTIL_API day_K TickK2DayK(const tick_K& tick);

}  // namespace KUtil

#endif  // VOKUTIL_AGGREGATE_H
