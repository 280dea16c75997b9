// What kutil reads from its arguments, checked by the library's readers:
// frequency names, session codes or ranges, dates, and the slots of a
// trading day.
#include "options.h"

#include "text.h"

namespace kutil {

std::uint32_t ParseDateArgument(const std::string& option, const std::string& text) {
  // The library's rule; the words stay those the Python package gives for
  // its date arguments until it reads them with the same reader.
  try {
    return KUtil::ParseCalendarDate(text);
  } catch (const std::invalid_argument&) {
    // As an InputError this ends in main with status 2; an invalid_argument let through would be
    // printed as an unexpected failure with status 1.
    throw InputError(option + ": " + Quote(text) + " is not a date yyyymmdd");
  }
}

KUtil::BarLength ParseIntradayLength(const std::string& text) {
  const KUtil::BarLength length = AsOption("--freq", [&] { return KUtil::ParseBarLength(text); });
  // The parser accepts a day as a length, so it has to be refused after the parse.
  if (length.freq == FreqDay) throw InputError("--freq: " + Quote(text) + " is a day; give --day for day bars");
  return length;
}

KUtil::BarLength ParseSlotLength(const std::string& text) {
  const KUtil::BarLength length = AsOption("--freq", [&] { return KUtil::ParseBarLength(text); });
  if (length.freq == FreqDay) {
    throw InputError("--freq: " + Quote(text) + " is a day, which has no bar slots; give 1s .. 240m or a "
                     "length under a day, as 90s or 7min");
  }
  return length;
}

FrequencyType ParsePeriodFrequency(const std::string& name) {
  return AsOption("--freq", [&] { return KUtil::ParseFrequencyName(name, KUtil::PeriodFrequencyNames); });
}

std::vector<std::int32_t> ParseSessionCodes(const std::vector<std::string>& items) {
  std::string text;
  // Puts back the commas at which CLI11 split the text, so that the library reads the list as a
  // whole: the items 9001015 and 10:30-11:30 become "9001015,10:30-11:30".
  for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + items[i];
  try {
    return KUtil::ParseSessionCodes(text);
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string("--sessions: ") + e.what());
  }
}

TradingDay Resolve(const TradingDayArgs& args) {
  if (args.tradeDate.empty()) throw InputError("--trade-date is required");
  TradingDay day;
  // Parsed first because the other two dates fall back to it. With --trade-date 20240108 and
  // --first-date 20240105 alone, firstDate is 20240105 and resumeDate is 20240108.
  day.tradeDate = ParseDateArgument("--trade-date", args.tradeDate);
  day.firstDate =
      args.firstDate.empty() ? day.tradeDate : ParseDateArgument("--first-date", args.firstDate);
  day.resumeDate =
      args.resumeDate.empty() ? day.tradeDate : ParseDateArgument("--resume-date", args.resumeDate);
  day.codes = ParseSessionCodes(args.sessions);
  if (day.codes.empty()) throw InputError("--sessions: no session given");
  return day;
}

// The list returned is never empty, so a caller may take its front() and back(), as
// LeftOut::Report does.
SlotList BarSlots(const TradingDay& day, const KUtil::BarLength& length) {
  SlotList slots = KUtil::GetSecTradeTime(length, day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  if (slots.empty()) throw InputError("--sessions: the sessions give no bar slots");
  return slots;
}

// Nothing is thrown for an odd date; the texts are left to the caller. The two tests are
// independent, so one session can give two warnings: with first date 20240105 and resume date
// 20240108, a session that starts on 20240106 matches neither date and is also on a Saturday.
std::vector<std::string> SessionDateWarnings(const TradingDay& day) {
  std::vector<std::string> warnings;
  const auto sessions =
      KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  for (size_t i = 0; i < sessions.size(); ++i) {
    const sec_time& start = sessions[i].first;
    const std::string what = "session " + std::to_string(i) + " (" + FormatClock(start.timeOfDay) +
                             ") starts on " + std::to_string(start.calendarDate);
    // Only the start is compared, since a session that runs over midnight rightly ends on another
    // date.
    if (start.calendarDate != day.firstDate && start.calendarDate != day.resumeDate) {
      warnings.push_back(what + ", which is neither --first-date " + std::to_string(day.firstDate) +
                         " nor --resume-date " + std::to_string(day.resumeDate) +
                         "; are the dates right?");
    }
    // The weekday comes from the calendar alone, so a holiday on a weekday gives no warning.
    const std::chrono::weekday weekday{std::chrono::sys_days(CivilDate(start.calendarDate))};
    if (weekday == std::chrono::Saturday || weekday == std::chrono::Sunday) {
      warnings.push_back(what + ", a " +
                         (weekday == std::chrono::Saturday ? "Saturday" : "Sunday") +
                         "; after a night session that ends before midnight, give --resume-date");
    }
  }
  return warnings;
}

}  // namespace kutil
