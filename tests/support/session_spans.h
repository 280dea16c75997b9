// Sessions and slots stated field by field. The sec_time equality treats
// 240000 and 000000 of the next date as one moment; session tests must tell
// them apart, so they compare these spans.
#ifndef VOKUTIL_TESTS_SUPPORT_SESSION_SPANS_H
#define VOKUTIL_TESTS_SUPPORT_SESSION_SPANS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "voKUtil/Records.h"

namespace session_spans {

struct Span {
  std::uint32_t startDate, startTime, endDate, endTime;
  bool operator==(const Span&) const = default;
};
inline void PrintTo(const Span& s, std::ostream* os) {
  *os << "(" << s.startDate << " " << s.startTime << " .. " << s.endDate << " " << s.endTime << ")";
}

// The spans of a session or slot list, each of whose stamps must carry `tradeDate`.
inline std::vector<Span> Spans(const std::vector<std::pair<sec_time, sec_time>>& list,
                               std::uint32_t tradeDate) {
  std::vector<Span> out;
  for (const auto& [a, b] : list) {
    EXPECT_EQ(a.tradeDate, tradeDate);
    EXPECT_EQ(b.tradeDate, tradeDate);
    out.push_back({a.calendarDate, a.timeOfDay, b.calendarDate, b.timeOfDay});
  }
  return out;
}

}  // namespace session_spans

#endif  // VOKUTIL_TESTS_SUPPORT_SESSION_SPANS_H
