// Trading calendars: their soundness, their CSV form, and the queries on
// trading days, their sessions and slots, and the trading day of a moment.
#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

#include "records/sec_time_order.h"
#include "sessions/sessions.h"
#include "trading/trading.h"
#include "voKUtil/Sessions.h"

namespace KUtil {
namespace detail {

namespace {

// One bit per weekday, numbered as in kWeekdayNames: Sunday is bit 0 and Saturday bit 6, so a
// Saturday and Sunday weekend is 64 + 1 = 65.
constexpr std::uint32_t kAllWeekdays = 0x7Fu;
// These two days bound the walks of Previous and Next, which give up once they step past them.
const std::int32_t kFirstDay = *DayNumber(100, 1, 1);
const std::int32_t kLastDay = *DayNumber(9999, 12, 31);

// The shift binds tighter than the mask, so the weekday's bit is moved to position 0 and tested
// there: with weekend 65, weekday 6 gives 65 >> 6 = 1, a weekend day, and weekday 1 gives 32,
// whose low bit is 0.
bool IsWeekend(std::uint32_t weekend, std::int32_t dayNumber) {
  return (weekend >> Weekday(dayNumber) & 1u) != 0;
}

}  // namespace

// The holidays are copied and sorted for binary search, but the overrides are held as pointers
// into the calendar. The calendar must therefore outlive the index, and its override list must not
// change meanwhile.
CalendarIndex::CalendarIndex(const TradingCalendar& calendar)
    : weekend_(calendar.weekend), holidays_(calendar.holidays) {
  std::sort(holidays_.begin(), holidays_.end());
  overrides_.reserve(calendar.overrides.size());
  for (const DayOverride& o : calendar.overrides) overrides_.push_back(&o);
  // Stable, so that of two overrides of one date (an unchecked calendar) the
  // first given applies.
  std::stable_sort(overrides_.begin(), overrides_.end(),
                   [](const DayOverride* a, const DayOverride* b) { return a->date < b->date; });
}

// The lower bound is the first override not before the date, so the equality test is needed to
// tell a hit from the next later override. Null means the date has no override.
const DayOverride* CalendarIndex::Override(std::uint32_t date) const {
  const auto it = std::lower_bound(
      overrides_.begin(), overrides_.end(), date,
      [](const DayOverride* o, std::uint32_t d) { return o->date < d; });
  return it != overrides_.end() && (*it)->date == date ? *it : nullptr;
}

// The order of the tests is the precedence: a holiday closes the day even if an override names it,
// then a Sessions override opens it even on a weekend. EarlyClose and NoNight open nothing, so
// such days fall through to the weekend rule.
bool CalendarIndex::IsTradingDay(std::int32_t dayNumber) const {
  const std::uint32_t date = DateOf(dayNumber);
  if (std::binary_search(holidays_.begin(), holidays_.end(), date)) return false;
  const DayOverride* change = Override(date);
  if (change != nullptr && change->kind == DayOverrideKind::Sessions) return true;
  return !IsWeekend(weekend_, dayNumber);
}

// A calendar whose every weekday is off trades only on its override dates,
// so the walk is bounded by the range of years, never endless.
std::optional<std::int32_t> CalendarIndex::Next(std::int32_t dayNumber) const {
  // The search starts on the day after dayNumber, so the given day is never its own answer.
  for (std::int32_t d = dayNumber + 1; d <= kLastDay; ++d) {
    if (IsTradingDay(d)) return d;
    if ((weekend_ & kAllWeekdays) == kAllWeekdays) {
      const auto it = std::upper_bound(
          overrides_.begin(), overrides_.end(), DateOf(d),
          [](std::uint32_t date, const DayOverride* o) { return date < o->date; });
      if (it == overrides_.end()) return std::nullopt;
      // One day short of the override, because the loop's increment then lands on it: for an
      // override on day 500, d becomes 499 and the next round tests 500. That date is still
      // tested, since it may be a holiday or an override that opens nothing.
      d = *DayNumberOfDate((*it)->date) - 1;
    }
  }
  return std::nullopt;
}

// Mirror image of Next: strictly before dayNumber, going down to kFirstDay.
std::optional<std::int32_t> CalendarIndex::Previous(std::int32_t dayNumber) const {
  for (std::int32_t d = dayNumber - 1; d >= kFirstDay; --d) {
    if (IsTradingDay(d)) return d;
    if ((weekend_ & kAllWeekdays) == kAllWeekdays) {
      const auto it = std::lower_bound(
          overrides_.begin(), overrides_.end(), DateOf(d),
          [](const DayOverride* o, std::uint32_t date) { return o->date < date; });
      if (it == overrides_.begin()) return std::nullopt;
      // The lower bound is the first override on or after d, so the element before it is the
      // nearest earlier one. The added day is taken off again by the loop's decrement.
      d = *DayNumberOfDate((*std::prev(it))->date) + 1;
    }
  }
  return std::nullopt;
}

namespace {

// The result is dereferenced untested, so the stamp must hold a date and time that MomentOf
// accepts.
std::int64_t MomentOfStamp(const sec_time& t) { return *MomentOf(t.calendarDate, t.timeOfDay); }

}  // namespace

namespace {

// The trading days that can hold a moment of one calendar date, with their
// dated sessions as moments. Only the first trading day on or after the date
// and the one after it can: a trading day's sessions lie between the evening
// of the trading day before it and its own date.
class DateCandidates {
 public:
  // Only day numbers and moments are stored, so the index and the template are not needed after
  // construction. With a Saturday and Sunday weekend and no holidays, a Friday gets the candidates
  // Friday and Monday, which lets a Friday evening session count for Monday.
  DateCandidates(const CalendarIndex& calendar, const SessionTemplate& sessions, std::int32_t day) {
    days_[0] = calendar.IsTradingDay(day) ? std::optional<std::int32_t>(day) : calendar.Next(day);
    if (days_[0]) days_[1] = calendar.Next(*days_[0]);
    for (std::size_t k = 0; k < 2; ++k) {
      // A missing candidate, past the last trading day, leaves its spans empty, so Find cannot
      // return it.
      if (!days_[k]) continue;
      for (const Interval& s : DaySessions(calendar, sessions, *days_[k])) {
        spans_[k].push_back({MomentOfStamp(s.first), MomentOfStamp(s.second)});
      }
    }
  }

  // A session holds [start, end); a moment at a session's end belongs to it
  // only when no session starts there.
  std::optional<std::int32_t> Find(std::int64_t moment) const {
    for (std::size_t k = 0; k < 2; ++k) {
      for (const auto& [start, end] : spans_[k]) {
        if (start <= moment && moment < end) return days_[k];
      }
    }
    // A separate pass over both days, not a second test in the loop above: otherwise the end of a
    // session of the first day would win over a session of the second day that starts at that very
    // moment. For a lone session from 09:00 to 11:30, the moment 11:30 fails the first pass and is
    // found here.
    for (std::size_t k = 0; k < 2; ++k) {
      for (const auto& span : spans_[k]) {
        if (moment == span.second) return days_[k];
      }
    }
    return std::nullopt;
  }

 private:
  std::array<std::optional<std::int32_t>, 2> days_;
  std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, 2> spans_;
};

}  // namespace

std::optional<std::int32_t> TradingDayOf(const CalendarIndex& calendar,
                                         const SessionTemplate& sessions, std::uint32_t date,
                                         std::uint32_t timeOfDay) {
  // A moment exists only for a real date and time, which is what permits the unchecked dereference
  // of the day number below.
  const auto moment = MomentOf(date, timeOfDay);
  if (!moment) return std::nullopt;
  return DateCandidates(calendar, sessions, *DayNumberOfDate(date)).Find(*moment);
}

namespace {

std::string DateText(std::uint32_t date) { return std::to_string(date); }

// The checks of CheckCalendar, each fault reported through `fail` with the
// index of the holiday (kind 'h') or override (kind 'o') concerned.
template <typename Fail>
void CheckCalendarWith(const TradingCalendar& calendar, const Fail& fail) {
  // The checks rely on `fail` not returning, and both callers pass one that throws. The weekend
  // test of an override, for example, dereferences a day number that `note` has just checked.
  if ((calendar.weekend & ~kAllWeekdays) != 0) {
    fail('w', 0, "weekend bits " + std::to_string(calendar.weekend) + " name no weekday");
  }
  if ((calendar.weekend & kAllWeekdays) == kAllWeekdays) {
    fail('w', 0, "every weekday is a weekend day");
  }
  // One map for holidays and overrides together, so a date may be named once across both lists.
  // Holidays are entered first, so a date in both is reported against the override.
  std::map<std::uint32_t, std::pair<char, std::size_t>> seen;
  auto note = [&](std::uint32_t date, char kind, std::size_t index) {
    if (!DayNumberOfDate(date)) fail(kind, index, "date " + DateText(date) + " is not a real date");
    const auto [it, fresh] = seen.emplace(date, std::make_pair(kind, index));
    if (!fresh) fail(kind, index, DateText(date) + " is named twice");
  };
  for (std::size_t i = 0; i < calendar.holidays.size(); ++i) note(calendar.holidays[i], 'h', i);
  for (std::size_t i = 0; i < calendar.overrides.size(); ++i) {
    const DayOverride& o = calendar.overrides[i];
    note(o.date, 'o', i);
    switch (o.kind) {
      case DayOverrideKind::Sessions:
        // The exception is caught and passed on through `fail` so that it gains the override's
        // index, from which ParseCalendar finds the line.
        try {
          CheckTemplate(o.sessions, "sessions of " + DateText(o.date));
        } catch (const std::invalid_argument& e) {
          fail('o', i, e.what());
        }
        break;
      case DayOverrideKind::EarlyClose:
      case DayOverrideKind::NoNight:
        // These kinds only alter sessions that exist anyway, and a weekend day has them only
        // through a Sessions override.
        if (IsWeekend(calendar.weekend, *DayNumberOfDate(o.date))) {
          fail('o', i, DateText(o.date) + " is a weekend day, so it has no sessions to change");
        }
        // The time is hhmmss, such as 113000 for 11:30. Zero is refused separately, so midnight
        // cannot be an early close.
        if (o.kind == DayOverrideKind::EarlyClose &&
            (!SecondsOfTime(o.closeTime) || o.closeTime == 0)) {
          fail('o', i, "early close " + std::to_string(o.closeTime) + " is not a time hhmmss");
        }
        break;
      default:
        fail('o', i, "unknown override kind " + std::to_string(static_cast<std::int32_t>(o.kind)));
    }
  }
}

// The position of a name is its bit in the weekend mask, and must agree with the numbering of
// Weekday(), by which IsWeekend shifts.
constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Takes the full name or its first three letters in any case: "Sat" is index 6 and gives 1 << 6 =
// 64, while "Thur" matches neither form and gives nothing.
std::optional<std::uint32_t> WeekdayBit(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char matters because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::size_t d = 0; d < kWeekdayNames.size(); ++d) {
    if (lower == kWeekdayNames[d] || lower == kWeekdayNames[d].substr(0, 3)) return 1u << d;
  }
  return std::nullopt;
}

// yyyymmdd or yyyy-mm-dd of a real date.
std::optional<std::uint32_t> ParseDate(std::string_view s) {
  std::string digits;
  // Only ten characters with dashes at positions 4 and 7 are taken apart: 2024-01-31 becomes
  // 20240131. Other text goes on to Digits as it is.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    digits = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
  } else {
    digits = std::string(s);
  }
  const auto date = Digits(digits, 8, 8);
  if (!date || !DayNumberOfDate(*date)) return std::nullopt;
  return date;
}

// Empty fields are kept, so n commas give n + 1 fields and fields[0] exists even for an empty
// line. The fields are views into the line and must not outlive its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (true) {
    const auto comma = line.find(',', pos);
    fields.push_back(Trim(line.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return fields;
}

}  // namespace

}  // namespace detail

// The first fault ends the check with an exception. Kind and index are dropped, as a calendar
// built in code has no lines to point to.
void CheckCalendar(const TradingCalendar& calendar) {
  detail::CheckCalendarWith(calendar, [](char, std::size_t, const std::string& message) {
    throw std::invalid_argument("trading calendar: " + message);
  });
}

TradingCalendar ParseCalendar(std::string_view csvText, std::string_view sourceName) {
  using detail::Quoted;
  TradingCalendar calendar;
  // Kept in step with calendar.holidays and, below, calendar.overrides: entry i is the line that
  // gave element i. Each push to one list needs its push to the other, or later errors name the
  // wrong line.
  std::vector<std::size_t> holidayLines;
  std::vector<std::size_t> overrideLines;
  // Lines count from 1, so 0 means that no weekend line has been read.
  std::size_t weekendLine = 0;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  const std::string source(sourceName);
  // Always throws; the code after a call depends on it, as where `date` dereferences its result.
  auto fail = [&](std::size_t line, const std::string& message) {
    throw std::invalid_argument(source + ":" + std::to_string(line) + ": " + message);
  };
  while (pos < csvText.size()) {
    const auto newline = csvText.find('\n', pos);
    std::string_view line = csvText.substr(pos, newline == std::string_view::npos ? newline : newline - pos);
    pos = newline == std::string_view::npos ? csvText.size() : newline + 1;
    // Counted before blank lines and # lines are skipped, so that messages give the position in
    // the source text.
    ++lineNumber;
    line = detail::Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto fields = detail::SplitFields(line);
    std::string keyword(fields[0]);
    for (char& ch : keyword) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto date = [&]() {
      if (fields.size() < 2 || fields[1].empty()) fail(lineNumber, keyword + " needs a date");
      const auto d = detail::ParseDate(fields[1]);
      if (!d) {
        fail(lineNumber, "date " + Quoted(fields[1]) +
                             " is not a real date yyyymmdd or yyyy-mm-dd");
      }
      return *d;
    };
    // A trailing comma counts as a further, empty field, so "no-night,20240101," has three fields
    // and is refused.
    auto expectFields = [&](std::size_t n, const char* form) {
      if (fields.size() != n) fail(lineNumber, keyword + " takes the form " + form);
    };
    if (keyword == "weekend") {
      if (weekendLine != 0) {
        fail(lineNumber, "a second weekend line (the first is line " + std::to_string(weekendLine) + ")");
      }
      weekendLine = lineNumber;
      // A weekend line replaces the default weekend instead of adding to it: "weekend,Sat,Sun"
      // gives 64 | 1 = 65, and "weekend" alone leaves no weekend days.
      calendar.weekend = 0;
      for (std::size_t f = 1; f < fields.size(); ++f) {
        if (fields[f].empty() && fields.size() == 2) break;  // "weekend," alone: none
        const auto bit = detail::WeekdayBit(fields[f]);
        if (!bit) fail(lineNumber, "unknown weekday " + Quoted(fields[f]) + " (Sun .. Sat)");
        calendar.weekend |= *bit;
      }
      if (calendar.weekend == 0x7Fu) fail(lineNumber, "every weekday is a weekend day");
    } else if (keyword == "holiday") {
      // The name is accepted but not stored. A comma within it makes a fourth field and is
      // refused.
      if (fields.size() < 2 || fields.size() > 3) fail(lineNumber, "holiday takes the form holiday,DATE[,name]");
      calendar.holidays.push_back(date());
      holidayLines.push_back(lineNumber);
    } else if (keyword == "close") {
      expectFields(3, "close,DATE,hh:mm");
      DayOverride o;
      o.date = date();
      o.kind = DayOverrideKind::EarlyClose;
      const auto clock = detail::ParseClock(fields[2]);
      if (!clock || *clock == 0) fail(lineNumber, "early close " + Quoted(fields[2]) + " is not a time hh:mm");
      // From hhmm to the hhmmss of closeTime: 11:30 is 1130 and becomes 113000.
      o.closeTime = *clock * 100u;
      calendar.overrides.push_back(o);
      overrideLines.push_back(lineNumber);
    } else if (keyword == "no-night") {
      expectFields(2, "no-night,DATE");
      DayOverride o;
      o.date = date();
      o.kind = DayOverrideKind::NoNight;
      calendar.overrides.push_back(o);
      overrideLines.push_back(lineNumber);
    } else if (keyword == "sessions") {
      if (fields.size() < 3) fail(lineNumber, "sessions takes the form sessions,DATE,TEMPLATE");
      DayOverride o;
      o.date = date();
      o.kind = DayOverrideKind::Sessions;
      // A template may contain commas itself, so it is taken from the raw line after the second
      // comma, not from the split fields. The field count tested above guarantees that this comma
      // exists.
      const auto comma = line.find(',', line.find(',') + 1);
      try {
        o.sessions = ParseSessionTemplate(line.substr(comma + 1));
      } catch (const std::invalid_argument& e) {
        fail(lineNumber, e.what());
      }
      calendar.overrides.push_back(o);
      overrideLines.push_back(lineNumber);
    } else {
      fail(lineNumber, "unknown line kind " + Quoted(fields[0]) +
                           " (weekend, holiday, close, no-night, sessions)");
    }
  }
  // The checks that need the whole file (a date named twice, an override on
  // a weekend day), reported on the line of the later statement.
  std::map<std::uint32_t, std::size_t> firstLine;
  for (std::size_t i = 0; i < calendar.holidays.size(); ++i) firstLine.emplace(calendar.holidays[i], holidayLines[i]);
  detail::CheckCalendarWith(calendar, [&](char kind, std::size_t index, const std::string& message) {
    const std::size_t line = kind == 'h' ? holidayLines[index] : kind == 'o' ? overrideLines[index] : weekendLine;
    // Recognised by its wording, so this text must stay the same as in the message of
    // CheckCalendarWith, or the error loses its reference to the first line.
    if (message.find("named twice") != std::string::npos) {
      const std::uint32_t d = kind == 'h' ? calendar.holidays[index] : calendar.overrides[index].date;
      std::size_t earliest = line;
      for (std::size_t i = 0; i < calendar.holidays.size(); ++i) {
        if (calendar.holidays[i] == d) earliest = std::min(earliest, holidayLines[i]);
      }
      for (std::size_t i = 0; i < calendar.overrides.size(); ++i) {
        if (calendar.overrides[i].date == d) earliest = std::min(earliest, overrideLines[i]);
      }
      fail(line, message + " (first on line " + std::to_string(earliest) + ")");
    }
    fail(line, message);
  });
  return calendar;
}

// A date that is not real is no trading day. Each call sorts the calendar anew, so a range of
// dates is better asked of GetTradingDays.
bool IsTradingDay(const TradingCalendar& calendar, std::uint32_t date) {
  const auto day = detail::DayNumberOfDate(date);
  return day && detail::CalendarIndex(calendar).IsTradingDay(*day);
}

// Strictly after the date, which need not be a trading day itself. InvalidValue stands both for an
// unreal date and for no trading day left up to the end of year 9999.
std::uint32_t NextTradingDay(const TradingCalendar& calendar, std::uint32_t date) {
  const auto day = detail::DayNumberOfDate(date);
  if (!day) return InvalidValue;
  const auto next = detail::CalendarIndex(calendar).Next(*day);
  return next ? detail::DateOf(*next) : InvalidValue;
}

std::uint32_t PreviousTradingDay(const TradingCalendar& calendar, std::uint32_t date) {
  const auto day = detail::DayNumberOfDate(date);
  if (!day) return InvalidValue;
  const auto before = detail::CalendarIndex(calendar).Previous(*day);
  return before ? detail::DateOf(*before) : InvalidValue;
}

// Both ends are included, and one index serves the whole range. A reversed range or an unreal end
// gives an empty list.
std::vector<std::uint32_t> GetTradingDays(const TradingCalendar& calendar, std::uint32_t first,
                                          std::uint32_t last) {
  std::vector<std::uint32_t> out;
  const auto from = detail::DayNumberOfDate(first);
  const auto to = detail::DayNumberOfDate(last);
  if (!from || !to) return out;
  const detail::CalendarIndex index(calendar);
  for (std::int32_t d = *from; d <= *to; ++d) {
    if (index.IsTradingDay(d)) out.push_back(detail::DateOf(d));
  }
  return out;
}

std::vector<std::pair<sec_time, sec_time>> GetTradingDaySessions(const TradingCalendar& calendar,
                                                                 const SessionTemplate& sessions,
                                                                 std::uint32_t tradeDate) {
  // Checked before the date is looked at, so an unsound template throws even for a day without
  // trading. Of the overrides, only the one of the date asked for is checked.
  detail::CheckTemplate(sessions, "session template");
  const auto day = detail::DayNumberOfDate(tradeDate);
  const detail::CalendarIndex index(calendar);
  if (!day || !index.IsTradingDay(*day)) return {};
  const DayOverride* change = index.Override(tradeDate);
  if (change != nullptr && change->kind == DayOverrideKind::Sessions) {
    detail::CheckTemplate(change->sessions, "sessions of " + std::to_string(tradeDate));
  }
  return detail::DaySessions(index, sessions, *day);
}

std::vector<std::pair<sec_time, sec_time>> GetTradingDaySlots(FrequencyType freq,
                                                              const TradingCalendar& calendar,
                                                              const SessionTemplate& sessions,
                                                              std::uint32_t tradeDate) {
  // The template checks happen in this call, and a date without trading passes on an empty list of
  // sessions.
  const auto dated = GetTradingDaySessions(calendar, sessions, tradeDate);
  return detail::CutSlots(freq, dated);
}

namespace {

// Covers the templates of all Sessions overrides, since the dates of a batch may lead to any of
// them.
void CheckTemplates(const TradingCalendar& calendar, const SessionTemplate& sessions) {
  detail::CheckTemplate(sessions, "session template");
  for (const DayOverride& o : calendar.overrides) {
    if (o.kind == DayOverrideKind::Sessions) {
      detail::CheckTemplate(o.sessions, "sessions of " + std::to_string(o.date));
    }
  }
}

}  // namespace

std::uint32_t FindTradingDay(const TradingCalendar& calendar, const SessionTemplate& sessions,
                             std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  // A batch of one, so each call repeats the template checks and the sorting; for many ticks,
  // FindTradingDays does both once.
  std::uint32_t day = InvalidValue;
  FindTradingDays(calendar, sessions, 1, &calendarDate, &timeOfDay, &day);
  return day;
}

void FindTradingDays(const TradingCalendar& calendar, const SessionTemplate& sessions,
                     std::size_t count, const std::uint32_t* calendarDates,
                     const std::uint32_t* timesOfDay, std::uint32_t* tradeDays) {
  // Done ahead of the loop, so an unsound template throws before any result is written, even when
  // count is 0.
  CheckTemplates(calendar, sessions);
  const detail::CalendarIndex index(calendar);
  // The candidates depend on the calendar date alone, so ticks in date order
  // build them once a date.
  std::optional<detail::DateCandidates> candidates;
  std::uint32_t candidatesDate = InvalidValue;
  for (std::size_t i = 0; i < count; ++i) {
    // Stays in place for an unreal date or time and for a moment outside the sessions. It is
    // written before the inputs of the same index are read, so tradeDays must not share storage
    // with them.
    tradeDays[i] = InvalidValue;
    const auto moment = detail::MomentOf(calendarDates[i], timesOfDay[i]);
    if (!moment) continue;
    // Unordered dates give the same results at more cost: dates A, A, B build the candidates
    // twice, A, B, A three times.
    if (!candidates || calendarDates[i] != candidatesDate) {
      candidates.emplace(index, sessions, *detail::DayNumberOfDate(calendarDates[i]));
      candidatesDate = calendarDates[i];
    }
    if (const auto day = candidates->Find(*moment)) tradeDays[i] = detail::DateOf(*day);
  }
}

}  // namespace KUtil
