/*
 * Carries the calendar options of a run from the command line to the KUtil library, and puts the
 * library's counts into words. AddTo only stores the options' text; the calendar, the session
 * template and the unit are parsed later by separate functions that share no state. What the
 * library's parsers refuse with std::invalid_argument is thrown again as an InputError that starts
 * with the option's name, so the user sees which option to change.
 */
#include "history.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "files.h"
#include "text.h"

namespace kutil {

void HistoryArgs::AddTo(CLI::App& command) {
  command
      .add_option("--calendar", calendar,
                  "trading calendar CSV (docs/CALENDAR.md): the file holds many days, each tick's "
                  "trading day comes from the calendar and --sessions is a session template")
      ->type_name("FILE")
      ->check([](const std::string& path) {
        // CLI11 takes an empty result as accepted and any other string as the error to show.
        return path.empty() ? std::string("the calendar path is empty") : std::string();
      });
  // RunFollow takes a non-empty zone as the sign that rows carry UTC time stamps, and refuses a
  // unit given without one.
  command
      .add_option("--tz", zone,
                  "the file's time stamps are UTC epoch time stamps (a timestamp column) to turn "
                  "into this exchange's local time, e.g. America/Chicago")
      ->type_name("ZONE");
  command.add_option("--timestamp-unit", unit, "unit of the time stamps with --tz: s, ms, us or ns (default s)")
      ->type_name("UNIT");
  command.add_flag("--fill", fill,
                   "with --calendar: a slot without ticks gets a bar at the close before it");
}

KUtil::TradingCalendar LoadCalendar(const std::string& path) {
  // Read outside the try, so that only the parser's std::invalid_argument gets the prefix added
  // below.
  const std::string text = ReadWholeText("--calendar", path, kMostCalendarBytes);
  try {
    return KUtil::ParseCalendar(text, path);
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string("--calendar: ") + e.what());
  }
}

KUtil::SessionTemplate TemplateOf(const std::vector<std::string>& items) {
  std::string text;
  // Items "a" and "b" become "a,b"; an empty list reaches the parser as empty text.
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  try {
    return KUtil::ParseSessionTemplate(text);
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string("--sessions: ") + e.what());
  }
}

KUtil::TimestampUnit ParseTimestampUnit(const std::string& name) {
  // An option not given stays empty and means seconds.
  if (name.empty() || name == "s") return KUtil::TimestampUnit::Seconds;
  if (name == "ms") return KUtil::TimestampUnit::Milliseconds;
  if (name == "us") return KUtil::TimestampUnit::Microseconds;
  if (name == "ns") return KUtil::TimestampUnit::Nanoseconds;
  throw InputError("--timestamp-unit: " + Quote(name) + " is not s, ms, us or ns");
}

// Throws only when FindStampUnit names another unit: with stamps read as s and a result of 1000,
// the message proposes ms. A result of 0 passes without a word.
void CheckStampUnit(const std::vector<std::int64_t>& stamps, const std::string& name) {
  const struct {
    const char* name;
    std::int64_t perSecond;
  } kUnits[] = {{"s", 1}, {"ms", 1000}, {"us", 1000000}, {"ns", 1000000000}};
  const std::string given = name.empty() ? "s" : name;
  const auto unit = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) { return given == u.name; });
  if (unit == std::end(kUnits)) return;  // ParseTimestampUnit refuses it
  const std::int64_t fits = KUtil::FindStampUnit(stamps.data(), stamps.size(), unit->perSecond);
  if (fits == 0) return;
  const auto other = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) { return u.perSecond == fits; });
  throw InputError("--timestamp-unit: the time stamps read in " + given + " fall outside 1971 to 2200; they are "
                   "plausible in " + other->name + ": give --timestamp-unit " + other->name);
}

std::string SummaryText(const KUtil::BarsSummary& s) {
  std::string text = std::to_string(s.ticks) + " ticks, " + std::to_string(s.used) + " in " +
                     std::to_string(s.bars) + " bars of " + std::to_string(s.tradingDays) +
                     " trading days";
  const struct {
    std::size_t count;
    const char* what;
  } kLeftOut[] = {{s.outsideSessions, "outside the sessions of a trading day"},
                  {s.nonTradingDay, "on a weekend or holiday"},
                  {s.tradeDateMismatch, "whose tradeDate is not the calendar's"},
                  {s.invalidTime, "with a date or time that does not exist"}};
  for (const auto& item : kLeftOut) {
    if (item.count > 0) text += "; left out " + std::to_string(item.count) + " " + item.what;
  }
  // The largest size_t marks that no tick was left out. The index counts from 0, so 0 is told as
  // tick 1.
  if (s.firstLeftOut != static_cast<std::size_t>(-1)) {
    text += " (the first left out is tick " + std::to_string(s.firstLeftOut + 1) + " of the file)";
  }
  // StreamText sets sorted before calling, which keeps this clause out for a stream, whose ticks
  // are not sorted first.
  if (!s.sorted) {
    text += "; the ticks were not in time order (" + std::to_string(s.outOfOrder) +
            " earlier than the tick before them) and were sorted first";
  }
  return text;
}

}  // namespace kutil
