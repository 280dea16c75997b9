// The bar slots of a bar length over one trading day's sessions.
#include "sessions/sessions.h"

#include "voKUtil/Sessions.h"

namespace KUtil {

std::vector<std::pair<sec_time, sec_time>> GetSecTradeTime(const BarLength& length,
                                                            std::uint32_t tradeDate,
                                                            std::uint32_t firstDate,
                                                            std::uint32_t resumeDate,
                                                            const std::vector<std::int32_t>& sessionCodes) {
  detail::CheckSlotSeconds(length.seconds);
  const auto sessions = GetTradeTime(tradeDate, firstDate, resumeDate, sessionCodes);
  if (length.seconds == 0) return detail::CutSlots(length.freq, sessions);
  return detail::CutSlotsOf(length.seconds, sessions);
}

}  // namespace KUtil
