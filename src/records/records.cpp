#include "voKUtil/Records.h"

#include "records/day_number.h"

namespace {

// 240000 of `end` and 000000 of `start` are one moment when `start` lies on
// the calendar date after `end`, within the same trading day.
bool IsMidnightPair(const sec_time& end, const sec_time& start) {
  return end.timeOfDay == KUtil::EndOfDay && start.timeOfDay == 0 &&
         end.tradeDate == start.tradeDate;
}

}  // namespace

bool operator==(const sec_time& a, const sec_time& b) {
  using KUtil::detail::NextDate;
  if (IsMidnightPair(a, b)) {
    return static_cast<std::uint32_t>(NextDate(a.calendarDate)) == b.calendarDate;
  }
  if (IsMidnightPair(b, a)) {
    return static_cast<std::uint32_t>(NextDate(b.calendarDate)) == a.calendarDate;
  }
  return a.tradeDate == b.tradeDate && a.calendarDate == b.calendarDate &&
         a.timeOfDay == b.timeOfDay;
}

bool operator<(const sec_time& a, const sec_time& b) {
  if (a.tradeDate != b.tradeDate) return a.tradeDate < b.tradeDate;
  if (a.calendarDate == b.calendarDate) return a.timeOfDay < b.timeOfDay;
  if (a == b) return false;  // only the 24:00 rule can hold here
  return a.calendarDate < b.calendarDate;
}

bool operator>(const sec_time& a, const sec_time& b) { return b < a; }

bool operator==(const sec_K& a, const sec_K& b) {
  return a.time == b.time && a.volume == b.volume && a.close == b.close &&
         a.open == b.open && a.high == b.high && a.low == b.low &&
         a.flags == b.flags && a.lastSeq == b.lastSeq && a.firstSeq == b.firstSeq;
}
