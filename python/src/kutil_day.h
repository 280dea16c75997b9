// One trading day from Python's arguments, read by kutil's session-code
// parser until the library holds the session grammar that kutil's
// --sessions reads. The files that include this header are being switched
// to the library's own grammar.
#ifndef VOKUTIL_PYTHON_KUTIL_DAY_H
#define VOKUTIL_PYTHON_KUTIL_DAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace vokutil_python {

// A trading day: dates as yyyymmdd text (first and resume date empty for the
// trading day) and session codes or ranges; std::invalid_argument naming the
// argument (trade_date, sessions) for bad ones.
kutil::TradingDay DayOf(const std::string& tradeDate, const std::string& firstDate,
                        const std::string& resumeDate, const std::vector<std::string>& sessions);

// Throws std::invalid_argument for a row whose trading date is not the day's.
void CheckTradeDate(size_t row, std::uint32_t tradeDate, std::uint32_t expected);

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_KUTIL_DAY_H
