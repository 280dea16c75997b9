// The parts of the vokutil module, each registering its functions.
#ifndef VOKUTIL_PYTHON_BINDINGS_H
#define VOKUTIL_PYTHON_BINDINGS_H

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace vokutil_python {

// A trading day from kutil's arguments: dates as yyyymmdd text (first and
// resume date empty for the trading day) and session codes or ranges.
kutil::TradingDay DayOf(const std::string& tradeDate, const std::string& firstDate,
                        const std::string& resumeDate, const std::vector<std::string>& sessions);

// Throws kutil's error for a row whose trading date is not the day's.
void CheckTradeDate(size_t row, std::uint32_t tradeDate, std::uint32_t expected);

void AddDayTools(nanobind::module_& m);
void AddLadder(nanobind::module_& m);
void AddCalendar(nanobind::module_& m);
void AddZones(nanobind::module_& m);  // in builds with the zone library

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_BINDINGS_H
