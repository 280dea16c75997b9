// What the whole-history call on threads shares with the call on one thread.
#ifndef VOKUTIL_SRC_TRADING_HISTORY_THREADS_H
#define VOKUTIL_SRC_TRADING_HISTORY_THREADS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voKUtil/TradingCalendar.h"

namespace KUtil::detail {

// The ticks that come before the tick given before them (BarsSummary's
// outOfOrder), from their local moments, `invalid` for a tick without one.
std::size_t CountOutOfOrder(const TickColumns& ticks, const std::vector<std::int64_t>& moment,
                            std::int64_t invalid);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_HISTORY_THREADS_H
