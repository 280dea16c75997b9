#include "voKUtil/Records.h"

#include "records/day_number.h"
#include "records/sec_time_order.h"

namespace {

// 240000 of `end` and 000000 of `start` within the same trading day, the one
// pair of time stamps that may name one moment with different fields.
bool IsMidnightPair(const sec_time& end, const sec_time& start) {
  return end.timeOfDay == KUtil::EndOfDay && start.timeOfDay == 0 &&
         end.tradeDate == start.tradeDate;
}

// `start` is the calendar date after `end`. An invalid `end` has no next date
// and so equals nothing, whatever bits `start` holds.
bool IsNextDate(std::uint32_t end, std::uint32_t start) {
  const std::int32_t next = KUtil::detail::NextDate(end);
  return next > 0 && static_cast<std::uint32_t>(next) == start;
}

}  // namespace

bool operator==(const sec_time& a, const sec_time& b) {
  if (IsMidnightPair(a, b)) return IsNextDate(a.calendarDate, b.calendarDate);
  if (IsMidnightPair(b, a)) return IsNextDate(b.calendarDate, a.calendarDate);
  return a.tradeDate == b.tradeDate && a.calendarDate == b.calendarDate &&
         a.timeOfDay == b.timeOfDay;
}

bool KUtil::detail::EarlierOnOtherDate(const sec_time& a, const sec_time& b) {
  if (a == b) return false;  // only the 24:00 rule can hold here
  return a.calendarDate < b.calendarDate;
}

bool operator<(const sec_time& a, const sec_time& b) { return KUtil::detail::Earlier(a, b); }

bool operator>(const sec_time& a, const sec_time& b) { return b < a; }

bool operator==(const sec_K& a, const sec_K& b) {
  return a.time == b.time && a.volume == b.volume && a.close == b.close &&
         a.open == b.open && a.high == b.high && a.low == b.low &&
         a.flags == b.flags && a.lastSeq == b.lastSeq && a.firstSeq == b.firstSeq;
}
