// The options of the commands that work on whole histories: a trading
// calendar file, the session template, and for UTC time stamps their zone
// and unit.
#ifndef KUTIL_TOOL_HISTORY_H
#define KUTIL_TOOL_HISTORY_H

#include <cstdint>
#include <string>
#include <vector>

#include "csv.h"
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

// The columns of a history's ticks: the local date and time, or with --tz
// a UTC time stamp; tradeDate, when present, is checked against the calendar.
std::vector<Column> HistoryColumns(bool utc);

struct HistoryTicks {
  std::vector<std::int64_t> timestamp;
  std::vector<std::uint32_t> date, time, tradeDate;
  std::vector<double> price, volume;
  std::vector<std::int8_t> side;  // with --side-column
  std::vector<double> openInterest;  // with --open-interest-column
  std::vector<double> cumulativeTurnover;  // with --cumulative-turnover-column
};

// Appends the current row of `csv` (read with HistoryColumns(utc)) to
// `ticks`. Whether the rows carry a tradeDate is set by the first row, which
// `withTradeDate` remembers for the rows after it.
void ReadHistoryRow(const CsvReader& csv, bool utc, bool& withTradeDate, HistoryTicks& ticks);

// One line on what became of a history's ticks, and whether it is almost
// surely wrong (no tick lay in a session).
std::string SummaryText(const KUtil::BarsSummary& summary);

}  // namespace kutil

#endif  // KUTIL_TOOL_HISTORY_H
