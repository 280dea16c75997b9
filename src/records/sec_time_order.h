// The order of sec_time for the library's own loops: the common cases, a
// different trading day or the same calendar date, are answered inline; only
// stamps on different calendar dates of one trading day, where 240000 and
// the next date's 000000 are one moment, go out of line. operator< is this
// same function. The out-of-line part is not exported, so only code inside
// the library can use this header; tests reach the order through operator<.
#ifndef VOKUTIL_SRC_RECORDS_SEC_TIME_ORDER_H
#define VOKUTIL_SRC_RECORDS_SEC_TIME_ORDER_H

#include "voKUtil/Records.h"

namespace KUtil::detail {

// a < b for stamps of one trading day on different calendar dates.
bool EarlierOnOtherDate(const sec_time& a, const sec_time& b);

// a < b: trading date first, then calendar date, then time of day; 240000
// of a day and 000000 of the next are neither less nor greater.
inline bool Earlier(const sec_time& a, const sec_time& b) {
  if (a.tradeDate != b.tradeDate) return a.tradeDate < b.tradeDate;
  if (a.calendarDate == b.calendarDate) return a.timeOfDay < b.timeOfDay;
  return EarlierOnOtherDate(a, b);
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_SEC_TIME_ORDER_H
