// Session templates: their soundness, their dating on a trading day, and
// their text form.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trading/trading.h"

namespace KUtil {
namespace detail {

namespace {

struct Code {
  std::uint32_t start;  // hhmmss
  std::uint32_t end;    // hhmmss
};

constexpr Code Split(std::int32_t code) {
  const auto c = static_cast<std::uint32_t>(code);
  return {c / 10000u * 100u, c % 10000u * 100u};
}

constexpr bool IsClock(std::uint32_t hhmm) {
  return hhmm / 100u <= 24u && hhmm % 100u <= 59u && (hhmm / 100u < 24u || hhmm % 100u == 0u);
}

std::string RangeText(const Code& c) { return ClockText(c.start) + "-" + ClockText(c.end); }

// One dated session before joining: its dates and times of day, and its
// start and end as moments.
struct Produced {
  std::uint32_t date;
  Code times;
  std::int64_t startMoment;
  std::int64_t endMoment;
};

// The codes dated as the header states: night codes from `nightDay` on, the
// others from `tradeDay` on, a code moving one day on where it starts before
// the one before it ended. `rolls` counts the moves within each part.
std::vector<Produced> DateCodes(const SessionTemplate& sessions, bool withNight,
                                std::int32_t nightDay, std::int32_t tradeDay, int* nightRolls,
                                int* dayRolls) {
  std::vector<Produced> out;
  out.reserve(sessions.sessionCodes.size());
  std::int32_t day = nightDay;
  // The date of `day`, converted again only when the day moves.
  std::int32_t datedDay = day;
  std::uint32_t date = DateOf(day);
  for (std::size_t i = 0; i < sessions.sessionCodes.size(); ++i) {
    const bool night = i < sessions.nightCount;
    if (night && !withNight) continue;
    const Code c = Split(sessions.sessionCodes[i]);
    const bool firstOfPart = night ? out.empty() : (out.empty() || i == sessions.nightCount);
    if (!night && firstOfPart) {
      day = tradeDay;
    } else if (!firstOfPart && c.start < out.back().times.end) {
      ++day;
      ++*(night ? nightRolls : dayRolls);
    }
    if (day != datedDay) {
      datedDay = day;
      date = DateOf(day);
    }
    const std::int64_t base = std::int64_t{day} * kDaySeconds;
    out.push_back({date, c, base + *SecondsOfTime(c.start), base + *SecondsOfTime(c.end)});
  }
  return out;
}

// The produced sessions as intervals of `tradeDate`, a session ending at
// 240000 joined with the next one starting at 000000 of the next date.
std::vector<Interval> Join(const std::vector<Produced>& produced, std::uint32_t tradeDate) {
  std::vector<Interval> out;
  out.reserve(produced.size());
  const Produced* before = nullptr;
  for (const Produced& p : produced) {
    const sec_time start{tradeDate, p.date, p.times.start};
    const sec_time end{tradeDate, p.date, p.times.end};
    if (before != nullptr && before->times.end == EndOfDay && p.times.start == 0 &&
        before->endMoment == p.startMoment) {
      out.back().second = end;
    } else {
      out.emplace_back(start, end);
    }
    before = &p;
  }
  return out;
}

// A fixed Wednesday on which a template's shape is checked, the night
// opening on the calendar day before: the tightest placing of a night.
constexpr std::int32_t kCheckDay = *DayNumber(2000, 1, 5);

[[noreturn]] void Fail(const std::string& what, const std::string& message) {
  throw std::invalid_argument(what + ": " + message);
}

}  // namespace

std::string ClockText(std::uint32_t hhmmss) {
  const std::uint32_t h = hhmmss / 10000u;
  const std::uint32_t m = hhmmss / 100u % 100u;
  std::string s = std::to_string(h);
  if (s.size() < 2) s.insert(0, 1, '0');
  s += ':';
  s += static_cast<char>('0' + m / 10u);
  s += static_cast<char>('0' + m % 10u);
  const std::uint32_t sec = hhmmss % 100u;
  if (sec != 0) {
    s += ':';
    s += static_cast<char>('0' + sec / 10u);
    s += static_cast<char>('0' + sec % 10u);
  }
  return s;
}

namespace {

// One session code on its own: two times hhmm, the end after the start.
template <typename What>
void CheckCode(std::int32_t code, const What& what) {
  const auto c = static_cast<std::uint32_t>(code);
  if (code <= 0 || !IsClock(c / 10000u) || !IsClock(c % 10000u)) {
    Fail(what(), "session code " + std::to_string(code) + " is not start hhmm * 10000 + end hhmm");
  }
  const Code times = Split(code);
  if (times.end == times.start) Fail(what(), "session " + RangeText(times) + " is empty");
  if (times.end < times.start) {
    Fail(what(), "session " + RangeText(times) +
                   " ends before it starts (a session over midnight is two codes, hh002400 and "
                   "0000hh)");
  }
}

// The checks of CheckTemplate, `what()` naming the template in a message;
// it is made only for a fault.
template <typename What>
void CheckTemplateAs(const SessionTemplate& sessions, const What& what) {
  const auto& codes = sessions.sessionCodes;
  if (codes.empty()) Fail(what(), "no sessions");
  if (sessions.nightCount > codes.size()) {
    Fail(what(), "night count " + std::to_string(sessions.nightCount) + " exceeds the " +
                   std::to_string(codes.size()) + " session codes");
  }
  if (sessions.nightOpening != NightOpening::PreviousTradingDay &&
      sessions.nightOpening != NightOpening::PreviousCalendarDay) {
    Fail(what(), "unknown night opening " +
                   std::to_string(static_cast<std::int32_t>(sessions.nightOpening)));
  }
  for (const std::int32_t code : codes) CheckCode(code, what);
  int nightRolls = 0;
  int dayRolls = 0;  // each one is also an overlap, reported below
  const auto produced = DateCodes(sessions, true, kCheckDay - 1, kCheckDay, &nightRolls, &dayRolls);
  for (std::size_t i = 1; i < produced.size(); ++i) {
    // Within one part a session that starts inside the one before overlaps
    // it; only the night may move on to the next date by starting earlier.
    const Code& a = produced[i - 1].times;
    const Code& b = produced[i].times;
    const bool samePart = (i < sessions.nightCount) == (i - 1 < sessions.nightCount);
    const bool inside = b.start < a.end && (i >= sessions.nightCount || b.start >= a.start);
    if ((samePart && inside) || produced[i].startMoment < produced[i - 1].endMoment) {
      Fail(what(), "session " + RangeText(produced[i].times) + " overlaps the session " +
                     RangeText(produced[i - 1].times) + " before it");
    }
  }
  if (nightRolls > 1) Fail(what(), "the night sessions pass midnight more than once");
  if (produced.back().endMoment - produced.front().startMoment > kDaySeconds) {
    Fail(what(), "the sessions span more than 24 hours (the night must open no earlier than the "
               "last session of the day closes)");
  }
}

}  // namespace

void CheckTemplate(const SessionTemplate& sessions, const std::string& what) {
  CheckTemplateAs(sessions, [&] { return what; });
}

void CheckOverrideTemplate(const SessionTemplate& sessions, std::uint32_t date) {
  CheckTemplateAs(sessions, [&] { return "sessions of " + std::to_string(date); });
}

std::vector<Interval> DaySessions(const CalendarIndex& calendar, const SessionTemplate& sessions,
                                  std::int32_t tradeDay) {
  const std::uint32_t tradeDate = DateOf(tradeDay);
  const DayOverride* change = calendar.Override(tradeDate);
  const SessionTemplate& used =
      change != nullptr && change->kind == DayOverrideKind::Sessions ? change->sessions : sessions;
  bool withNight = used.nightCount > 0 && !(change != nullptr && change->kind == DayOverrideKind::NoNight);
  std::int32_t nightDay = tradeDay - 1;
  if (withNight && used.nightOpening == NightOpening::PreviousTradingDay) {
    const auto before = calendar.Previous(tradeDay);
    withNight = before.has_value();
    if (before) nightDay = *before;
  }
  int nightRolls = 0;
  int dayRolls = 0;
  std::vector<Produced> produced = DateCodes(used, withNight, nightDay, tradeDay, &nightRolls, &dayRolls);
  // A night before the year 100 or a session after the year 9999 holds no
  // moment of the library's dates.
  const std::int64_t first = std::int64_t{kFirstDay} * kDaySeconds;
  const std::int64_t last = (std::int64_t{kLastDay} + 1) * kDaySeconds;
  produced.erase(std::remove_if(produced.begin(), produced.end(),
                                [&](const Produced& p) { return p.startMoment < first || p.endMoment > last; }),
                 produced.end());
  std::vector<Interval> out = Join(produced, tradeDate);
  if (change != nullptr && change->kind == DayOverrideKind::EarlyClose) {
    // The early close ends every session at the close moment of the trading
    // day's own date: a session that starts at or after it is dropped, one
    // that runs past it ends there, night sessions included.
    const auto closeSeconds = change->closeTime == 0 ? std::nullopt : SecondsOfTime(change->closeTime);
    if (!closeSeconds) {
      throw std::invalid_argument("trading calendar: early close " + std::to_string(change->closeTime) +
                                  " of " + std::to_string(tradeDate) + " is not a time hhmmss");
    }
    const std::int64_t close = std::int64_t{tradeDay} * kDaySeconds + *closeSeconds;
    const sec_time closeStamp{tradeDate, tradeDate, change->closeTime};
    std::vector<Interval> cut;
    for (const Interval& s : out) {
      if (MomentOfStamp(s.first) >= close) continue;
      cut.push_back(s);
      if (MomentOfStamp(s.second) > close) cut.back().second = closeStamp;
    }
    out = std::move(cut);
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A calendar or template file may be any file the caller names: its text
// comes back escaped and cut short, never echoed whole.
std::string Quoted(std::string_view s) {
  std::string text = QuoteText(s, 40);
  text.front() = text.back() = '"';
  return text;
}

// Digits only, as an unsigned number below 10^9; nothing otherwise.
std::optional<std::uint32_t> Digits(std::string_view s, std::size_t minLength, std::size_t maxLength) {
  if (s.size() < minLength || s.size() > maxLength) return std::nullopt;
  std::uint32_t v = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10u + static_cast<std::uint32_t>(ch - '0');
  }
  return v;
}

// hh:mm as hhmm, or nothing.
std::optional<std::uint32_t> ParseClock(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto h = Digits(s.substr(0, colon), 1, 2);
  const auto m = Digits(s.substr(colon + 1), 2, 2);
  if (!h || !m || !IsClock(*h * 100u + *m)) return std::nullopt;
  return *h * 100u + *m;
}

// The codes of a comma-separated list of ranges hh:mm-hh:mm (spaces around
// a range and its dash dropped, a range over midnight giving two codes) and
// codes; `what` names the list in messages.
namespace {
std::vector<std::int32_t> ParseCodeList(std::string_view list, const std::string& what) {
  std::vector<std::int32_t> codes;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const auto comma = std::min(list.find(',', pos), list.size());
    const std::string_view token = Trim(list.substr(pos, comma - pos));
    pos = comma + 1;
    if (token.empty()) {
      throw std::invalid_argument(what + ": empty session in the list");
    }
    const auto dash = token.find('-');
    if (dash == std::string_view::npos) {
      const auto code = Digits(token, 1, 8);
      if (!code || *code == 0) {
        throw std::invalid_argument(what + ": " + Quoted(token) +
                                    " is neither hh:mm-hh:mm nor a session code");
      }
      codes.push_back(static_cast<std::int32_t>(*code));
      continue;
    }
    const auto start = ParseClock(Trim(token.substr(0, dash)));
    const auto end = ParseClock(Trim(token.substr(dash + 1)));
    if (!start || !end) {
      throw std::invalid_argument(what + ": " + Quoted(token) +
                                  " is not a range hh:mm-hh:mm of times up to 24:00");
    }
    if (*end == *start || *start == 2400u) {
      throw std::invalid_argument(what + ": session " + Quoted(token) + " is empty");
    }
    if (*end < *start && *end != 0u) {  // over midnight: two codes
      codes.push_back(static_cast<std::int32_t>(*start * 10000u + 2400u));
      codes.push_back(static_cast<std::int32_t>(*end));
    } else {
      codes.push_back(static_cast<std::int32_t>(*start * 10000u + (*end == 0u ? 2400u : *end)));
    }
  }
  return codes;
}

// The night count that a list of codes implies: the codes before the first
// roll of the date (a code that starts before the one before it started), a
// code at 0000 after one ending at 2400 still counting as night (the part of
// a night session after midnight).
std::uint32_t ImpliedNightCount(const std::vector<std::int32_t>& codes) {
  for (std::size_t i = 1; i < codes.size(); ++i) {
    const Code before = Split(codes[i - 1]);
    const Code c = Split(codes[i]);
    if (before.end == EndOfDay && c.start == 0) return static_cast<std::uint32_t>(i + 1);
    // Starting before the session before it even started is a new day;
    // starting inside it is an overlap, which the check reports.
    if (c.start < before.start) return static_cast<std::uint32_t>(i);
  }
  return 0;
}

}  // namespace

}  // namespace detail

void CheckSessionTemplate(const SessionTemplate& sessions) {
  detail::CheckTemplate(sessions, "session template");
}

SessionTemplate ParseSessionTemplate(std::string_view text) {
  using detail::Trim;
  const std::string what = "session template " + detail::Quoted(detail::Trim(text));
  const auto semicolon = text.find(';');
  const std::string_view list = text.substr(0, semicolon);
  SessionTemplate out;
  std::optional<std::uint32_t> nights;

  out.sessionCodes = detail::ParseCodeList(list, what);
  out.nightCount = detail::ImpliedNightCount(out.sessionCodes);

  if (semicolon != std::string_view::npos) {
    std::string options(text.substr(semicolon + 1));
    std::replace(options.begin(), options.end(), ';', ' ');
    std::size_t p = 0;
    while (p < options.size()) {
      while (p < options.size() && std::isspace(static_cast<unsigned char>(options[p]))) ++p;
      std::size_t q = p;
      while (q < options.size() && !std::isspace(static_cast<unsigned char>(options[q]))) ++q;
      const std::string option = options.substr(p, q - p);
      p = q;
      if (option.empty()) continue;
      if (option == "night=previous-trading-day") {
        out.nightOpening = NightOpening::PreviousTradingDay;
      } else if (option == "night=previous-calendar-day") {
        out.nightOpening = NightOpening::PreviousCalendarDay;
      } else if (option.rfind("nights=", 0) == 0 && detail::Digits(option.substr(7), 1, 4)) {
        nights = *detail::Digits(option.substr(7), 1, 4);
      } else {
        throw std::invalid_argument(
            what + ": unknown option " + detail::Quoted(option) +
            " (night=previous-trading-day, night=previous-calendar-day or nights=N)");
      }
    }
  }
  if (nights) out.nightCount = *nights;
  detail::CheckTemplate(out, what);
  return out;
}

std::vector<std::int32_t> ParseSessionCodes(std::string_view text) {
  const std::string what = "sessions " + detail::Quoted(detail::Trim(text));
  if (text.find(';') != std::string_view::npos) {
    throw std::invalid_argument(what + ": options after ';' belong to a session template");
  }
  std::vector<std::int32_t> codes = detail::ParseCodeList(text, what);
  for (const std::int32_t code : codes) detail::CheckCode(code, [&] { return what; });
  return codes;
}

std::string FormatSessionTemplate(const SessionTemplate& sessions) {
  std::string out;
  for (const std::int32_t code : sessions.sessionCodes) {
    if (!out.empty()) out += ',';
    const auto c = static_cast<std::uint32_t>(code);
    out += detail::ClockText(c / 10000u * 100u) + "-" + detail::ClockText(c % 10000u * 100u);
  }
  out += sessions.nightOpening == NightOpening::PreviousCalendarDay
             ? "; night=previous-calendar-day"
             : "; night=previous-trading-day";
  if (sessions.nightCount != detail::ImpliedNightCount(sessions.sessionCodes)) {
    out += "; nights=" + std::to_string(sessions.nightCount);
  }
  return out;
}

}  // namespace KUtil
