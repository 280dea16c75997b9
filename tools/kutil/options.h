// Arguments shared by several subcommands: frequency names, the trading day
// and its sessions, and the output options.
#ifndef KUTIL_TOOL_OPTIONS_H
#define KUTIL_TOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output.h"
#include "voKUtil/KUtil.h"

namespace CLI {
class App;
}

namespace kutil {

using SlotList = std::vector<std::pair<sec_time, sec_time>>;

// A bar length of --freq in kutil bars: a name or a duration ("90s", "7min"),
// by the library's parser; a day asks for --day.
KUtil::BarLength ParseIntradayLength(const std::string& text);
// The --freq of a slot list: any bar length but a day.
KUtil::BarLength ParseSlotLength(const std::string& text);
// The frequencies that day bars fold into (week .. year).
FrequencyType ParsePeriodFrequency(const std::string& name);

// A date argument such as --trade-date, checked (InputError naming the option).
std::uint32_t ParseDateArgument(const std::string& option, const std::string& text);

// One session code: an integer start hhmm * 10000 + end hhmm (9001015), or
// a range HH:MM-HH:MM. A range over midnight (21:00-02:30) gives the two
// codes of a session that crosses midnight (21002400 and 230).
std::vector<std::int32_t> ParseSessionCodes(const std::vector<std::string>& items);

// --trade-date, --first-date, --resume-date and --sessions.
struct TradingDayArgs {
  std::string tradeDate;
  std::string firstDate;
  std::string resumeDate;
  std::vector<std::string> sessions;

  void AddTo(CLI::App& command);
};

struct TradingDay {
  std::uint32_t tradeDate;
  std::uint32_t firstDate;
  std::uint32_t resumeDate;
  std::vector<std::int32_t> codes;
};

// Checks the arguments; the first and resume dates default to the trading date.
TradingDay Resolve(const TradingDayArgs& args);

// The bar slots of `length` over the day's sessions, which must give at
// least one.
SlotList BarSlots(const TradingDay& day, const KUtil::BarLength& length);

// Warnings about the sessions' calendar dates: a session that starts on a
// date that is neither the first nor the resume date, or on a Saturday or
// Sunday, is almost always a wrong --first-date or --resume-date.
std::vector<std::string> SessionDateWarnings(const TradingDay& day);

// --format and --output, and for commands that write bars --decimals.
struct OutputArgs {
  std::string format = "csv";
  std::string path;
  int decimals = -1;  // -1: the shortest text that reads back exactly

  void AddTo(CLI::App& command);
  void AddDecimalsTo(CLI::App& command);
  Format ParsedFormat() const;
};

// --svg FILE of the commands that write bars: a candlestick chart of them.
void AddChartOption(CLI::App& command, std::string& svg);

// --strict and --quiet.
struct GuardArgs {
  bool strict = false;
  bool quiet = false;

  void AddTo(CLI::App& command);
};

}  // namespace kutil

#endif  // KUTIL_TOOL_OPTIONS_H
