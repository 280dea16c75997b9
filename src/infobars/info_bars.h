// Internal declarations of the information-bar family: the ticks of a
// history put in time order and placed on their trading days and sessions
// through the public trading calendar.
#ifndef VOKUTIL_SRC_INFOBARS_INFO_BARS_H
#define VOKUTIL_SRC_INFOBARS_INFO_BARS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

// A tick that lies in a session, in processing order.
struct PlacedTick {
  std::size_t index = 0;          // in the columns as given
  std::uint32_t tradeDay = 0;     // yyyymmdd
  std::uint32_t session = 0;      // the session of the trading day that holds it
};

// The ticks in time order (stable; ties by the order key) that lie in a
// session of a trading day, with the ticks left out counted in `summary`
// (ticks, outsideSessions, nonTradingDay, tradeDateMismatch, invalidTime,
// outOfOrder, sorted, firstLeftOut). Sessions are numbered only when
// `numberSessions`.
std::vector<PlacedTick> PlaceTicks(const TickColumns& ticks, const TradingCalendar& calendar,
                                   const SessionTemplate& sessions, bool numberSessions,
                                   BarsSummary& summary);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_INFOBARS_INFO_BARS_H
