// The parts of the vokutil module, each registering its functions.
#ifndef VOKUTIL_PYTHON_BINDINGS_H
#define VOKUTIL_PYTHON_BINDINGS_H

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "voKUtil/KUtil.h"

namespace vokutil_python {

// The whole-history bar calls' arguments and results in Python's words
// (calendar.cpp): the options and boundary rules of freq=, fill=, breaks=,
// session_end= and label=; the summary and the bar columns as dicts.
struct BarSettings {
  KUtil::BarOptions options;
  KUtil::BarRules rules;
};
BarSettings BarSettingsOf(const std::string& freq, bool fill, const std::string& breaks,
                          const std::string& sessionEnd, const std::string& label);
nanobind::dict SummaryOf(const KUtil::BarsSummary& s);
nanobind::dict BarColumnsOf(KUtil::BarColumns&& bars);
// The bars' columns and beside them the fields of `fields` (InfoField* bits
// of time bars), by their names in vokutil.bars(fields=).
nanobind::dict FieldBarColumnsOf(KUtil::InfoBarColumns&& bars, std::uint32_t fields);

using Intervals = std::vector<std::pair<sec_time, sec_time>>;

// The dated sessions, and the bar slots of the intraday frequency `freq`,
// of one trading day given as Python's arguments: dates as yyyymmdd text
// (first and resume date empty for the trading day) and session codes or
// ranges. Bad arguments are std::invalid_argument naming the argument.
Intervals DaySessions(const std::string& tradeDate, const std::string& firstDate,
                      const std::string& resumeDate, const std::vector<std::string>& sessions);
Intervals DaySlots(const std::string& freq, const std::string& tradeDate,
                   const std::string& firstDate, const std::string& resumeDate,
                   const std::vector<std::string>& sessions);

void AddDayTools(nanobind::module_& m);
void AddLadder(nanobind::module_& m);
void AddCalendar(nanobind::module_& m);
// The one-day functions beside sessions and slots (coarsen).
void AddOneDay(nanobind::module_& m);
void AddInfoBars(nanobind::module_& m);
void AddStream(nanobind::module_& m);
void AddZones(nanobind::module_& m);  // in builds with the zone library

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_BINDINGS_H
