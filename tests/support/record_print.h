// Readable failure output for the bar records, which GoogleTest would
// otherwise print as raw bytes.
#ifndef VOKUTIL_TESTS_SUPPORT_RECORD_PRINT_H
#define VOKUTIL_TESTS_SUPPORT_RECORD_PRINT_H

#include <ostream>

#include "voKUtil/Records.h"

// GoogleTest finds this by argument-dependent lookup, so it must stay in the record's namespace.
// Times print without leading zeros: 09:30:00 as 93000.
inline void PrintTo(const sec_time& t, std::ostream* os) {
  *os << t.tradeDate << "/" << t.calendarDate << " " << t.timeOfDay;
}
// At default stream precision doubles keep six significant digits, so 1234567 prints as
// 1.23457e+06 and unequal bars can look alike.
inline void PrintTo(const day_K& b, std::ostream* os) {
  *os << "day_K{" << b.date << ", v=" << b.volume << ", c=" << b.close << ", o=" << b.open
      << ", h=" << b.high << ", l=" << b.low << "}";
}
inline void PrintTo(const sec_K& b, std::ostream* os) {
  *os << "sec_K{";
  PrintTo(b.time, os);
  *os << ", v=" << b.volume << ", c=" << b.close << ", o=" << b.open << ", h=" << b.high
      << ", l=" << b.low << ", flags=" << b.flags << ", seq=" << b.firstSeq << ".." << b.lastSeq
      << "}";
}

#endif  // VOKUTIL_TESTS_SUPPORT_RECORD_PRINT_H
