// One trading day from Python's arguments: its dates and its sessions, read
// by the library's session grammar.
#ifndef VOKUTIL_PYTHON_ONE_DAY_H
#define VOKUTIL_PYTHON_ONE_DAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vokutil_python {

// A trading day: the calendar dates of its first session and of the
// sessions after the night, and its session codes.
struct Day {
  std::uint32_t tradeDate = 0, firstDate = 0, resumeDate = 0;
  std::vector<std::int32_t> codes;
};

// A trading day: dates as yyyymmdd text (first and resume date empty for the
// trading day) and session codes or ranges; std::invalid_argument naming the
// argument (trade_date, sessions) for bad ones.
Day DayOf(const std::string& tradeDate, const std::string& firstDate, const std::string& resumeDate,
          const std::vector<std::string>& sessions);

// Throws std::invalid_argument for a row whose trading date is not the day's.
void CheckTradeDate(size_t row, std::uint32_t tradeDate, std::uint32_t expected);

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_ONE_DAY_H
