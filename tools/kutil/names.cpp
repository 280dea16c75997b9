// What kutil reads from its arguments, checked: frequency names (by the
// library's names), session codes or ranges, dates and the slots of a
// trading day.
#include "options.h"

#include "text.h"

namespace kutil {
namespace {

// An hhmm half of a session code; 2400 only as an end.
bool ValidHhmm(std::int64_t hhmm, bool isEnd) {
  if (hhmm < 0 || hhmm % 100 > 59) return false;
  return hhmm / 100 < 24 || (isEnd && hhmm == 2400);
}

std::optional<std::int64_t> ParseClock(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3) {
    return std::nullopt;
  }
  const auto hours = ParseInteger(text.substr(0, colon), 0, 24);
  const auto minutes = ParseInteger(text.substr(colon + 1), 0, 59);
  if (!hours || !minutes) return std::nullopt;
  return *hours * 100 + *minutes;
}

}  // namespace

std::uint32_t ParseDateArgument(const std::string& option, const std::string& text) {
  if (const auto date = ParseDate(text)) return *date;
  throw InputError(option + ": " + Quote(text) + " is not a date yyyymmdd");
}

FrequencyType ParseIntradayFrequency(const std::string& name) {
  return AsOption("--freq", [&] { return KUtil::ParseFrequencyName(name, KUtil::IntradayFrequencyNames); });
}

FrequencyType ParsePeriodFrequency(const std::string& name) {
  return AsOption("--freq", [&] { return KUtil::ParseFrequencyName(name, KUtil::PeriodFrequencyNames); });
}

std::vector<std::int32_t> ParseSessionCodes(const std::vector<std::string>& items) {
  std::vector<std::int32_t> codes;
  for (const std::string& item : items) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (const auto dash = item.find('-'); dash != std::string::npos && dash > 0) {
      const auto from = ParseClock(std::string_view(item).substr(0, dash));
      const auto to = ParseClock(std::string_view(item).substr(dash + 1));
      if (!from || !to || !ValidHhmm(*from, false) || !ValidHhmm(*to, true)) {
        throw InputError("--sessions: " + Quote(item) + " is not a range HH:MM-HH:MM");
      }
      if (*to == *from) throw InputError("--sessions: " + Quote(item) + " is an empty session");
      if (*to < *from) {
        // Over midnight: the part up to 24:00, then the part from 00:00.
        codes.push_back(static_cast<std::int32_t>(*from * 10000 + 2400));
        if (*to > 0) codes.push_back(static_cast<std::int32_t>(*to));
        continue;
      }
      start = *from;
      end = *to;
    } else {
      const auto code = ParseInteger(item, 1, 23592400);
      if (!code) {
        throw InputError("--sessions: " + Quote(item) +
                         " is neither a session code (start hhmm * 10000 + end hhmm, "
                         "e.g. 9001015) nor a range HH:MM-HH:MM");
      }
      start = *code / 10000;
      end = *code % 10000;
      if (!ValidHhmm(start, false) || !ValidHhmm(end, true)) {
        throw InputError("--sessions: " + Quote(item) + " does not hold two times hhmm");
      }
    }
    if (end <= start) {
      throw InputError("--sessions: " + Quote(item) +
                       " does not end after it starts; a session over midnight is two codes "
                       "(21002400,230) or one range (21:00-02:30)");
    }
    codes.push_back(static_cast<std::int32_t>(start * 10000 + end));
  }
  return codes;
}

TradingDay Resolve(const TradingDayArgs& args) {
  if (args.tradeDate.empty()) throw InputError("--trade-date is required");
  TradingDay day;
  day.tradeDate = ParseDateArgument("--trade-date", args.tradeDate);
  day.firstDate =
      args.firstDate.empty() ? day.tradeDate : ParseDateArgument("--first-date", args.firstDate);
  day.resumeDate =
      args.resumeDate.empty() ? day.tradeDate : ParseDateArgument("--resume-date", args.resumeDate);
  day.codes = ParseSessionCodes(args.sessions);
  if (day.codes.empty()) throw InputError("--sessions: no session given");
  return day;
}

SlotList BarSlots(const TradingDay& day, const std::string& freq) {
  SlotList slots = KUtil::GetSecTradeTime(ParseIntradayFrequency(freq), day.tradeDate,
                                          day.firstDate, day.resumeDate, day.codes);
  if (slots.empty()) throw InputError("--sessions: the sessions give no bar slots");
  return slots;
}

std::vector<std::string> SessionDateWarnings(const TradingDay& day) {
  std::vector<std::string> warnings;
  const auto sessions =
      KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  for (size_t i = 0; i < sessions.size(); ++i) {
    const sec_time& start = sessions[i].first;
    const std::string what = "session " + std::to_string(i) + " (" + FormatClock(start.timeOfDay) +
                             ") starts on " + std::to_string(start.calendarDate);
    if (start.calendarDate != day.firstDate && start.calendarDate != day.resumeDate) {
      warnings.push_back(what + ", which is neither --first-date " + std::to_string(day.firstDate) +
                         " nor --resume-date " + std::to_string(day.resumeDate) +
                         "; are the dates right?");
    }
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
