// The options of the commands that work on whole histories: a trading
// calendar file, the session template, and for UTC time stamps their zone
// and unit.
#ifndef KUTIL_TOOL_HISTORY_H
#define KUTIL_TOOL_HISTORY_H

#include <cstdint>
#include <string>
#include <vector>

#include "voKUtil/KUtil.h"
#include "voKUtil/Zone.h"

namespace CLI {
class App;
}

namespace kutil {

// --calendar, --tz, --timestamp-unit and --fill.
struct HistoryArgs {
  std::string calendar;
  std::string zone;
  std::string unit;
  bool fill = false;

  void AddTo(CLI::App& command);
  bool Given() const { return !calendar.empty(); }
};

// The calendar file at `path`; InputError naming its line when it is not sound.
KUtil::TradingCalendar LoadCalendar(const std::string& path);

// The session template of the --sessions items (CLI11 splits the text at its
// commas); InputError naming the fault.
KUtil::SessionTemplate TemplateOf(const std::vector<std::string>& items);

// The --timestamp-unit name: s, ms, us or ns.
KUtil::TimestampUnit ParseTimestampUnit(const std::string& name);
// InputError naming the unit that fits when --timestamp-unit `name` places
// every time stamp outside 1971 to 2200 and another unit places them all in
// it (KUtil::FindStampUnit), as the Python package's timestamp_unit= does.
void CheckStampUnit(const std::vector<std::int64_t>& stamps, const std::string& name);

// One line on what became of a history's ticks, and whether it is almost
// surely wrong (no tick lay in a session).
std::string SummaryText(const KUtil::BarsSummary& summary);

}  // namespace kutil

#endif  // KUTIL_TOOL_HISTORY_H
