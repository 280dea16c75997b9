// Trading calendars: their soundness, their CSV form, and the queries on
// trading days, their sessions and slots, and the trading day of a moment.
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

#include "records/sec_time_order.h"
#include "sessions/sessions.h"
#include "trading/trading.h"
#include "voKUtil/Sessions.h"

namespace KUtil {
namespace detail {

namespace {

// One bit per weekday, bit 0 for Sunday to bit 6 for Saturday, as WeekdayBit sets them. A Saturday
// and Sunday weekend is 64 + 1 = 0x41.
constexpr std::uint32_t kAllWeekdays = 0x7Fu;

bool IsWeekend(std::uint32_t weekend, std::int32_t dayNumber) {
  // The shift binds tighter than the &, so this moves the day's own bit down to bit 0 and then
  // tests it.
  return (weekend >> Weekday(dayNumber) & 1u) != 0;
}

}  // namespace

// The index keeps pointers into calendar.overrides, so the calendar must outlive it and its
// overrides must not be changed or moved meanwhile. The steps build on one another: holidays, then
// overrides, then the session days taken from them, and last the bounds, which call IsTradingDay
// and Step and so need the other three in place.
CalendarIndex::CalendarIndex(const TradingCalendar& calendar) : weekend_(calendar.weekend) {
  // Holidays by day number: a holiday that is no real date changes no day.
  holidays_.reserve(calendar.holidays.size());
  for (const std::uint32_t date : calendar.holidays) {
    if (const auto day = DayNumberOfDate(date)) holidays_.push_back(*day);
  }
  // IsTradingDay searches this list by halves, so it must be in order. A list given in date order
  // skips the sort, and a holiday given twice does no harm to the search.
  if (!std::is_sorted(holidays_.begin(), holidays_.end())) std::sort(holidays_.begin(), holidays_.end());
  overrides_.reserve(calendar.overrides.size());
  // An override of a date that does not exist (an unchecked calendar)
  // changes no day.
  for (const DayOverride& o : calendar.overrides) {
    if (DayNumberOfDate(o.date)) overrides_.push_back(&o);
  }
  // Stable, so that of two overrides of one date (an unchecked calendar) the
  // first given applies.
  std::stable_sort(overrides_.begin(), overrides_.end(),
                   [](const DayOverride* a, const DayOverride* b) { return a->date < b->date; });
  // The days that trade though the weekend rule says not: those whose first
  // override gives sessions. Real dates order as their day numbers do.
  for (std::size_t k = 0; k < overrides_.size(); ++k) {
    const DayOverride* o = overrides_[k];
    // After the stable sort a neighbour with the same date was given earlier and wins. If a
    // Saturday has an early close first and sessions second, the sessions are passed over and the
    // day stays off.
    if (k > 0 && overrides_[k - 1]->date == o->date) continue;
    // The date passed the filter above, so its day number exists. The overrides are walked in date
    // order, which leaves sessionDays_ sorted for the binary search in IsTradingDay.
    if (o->kind == DayOverrideKind::Sessions) sessionDays_.push_back(*DayNumberOfDate(o->date));
  }
  // Within the bounds every run of days off is short unless holidays fill
  // it, so finding the bounds costs at most a week per holiday.
  firstTradingDay_ = kLastDay + 1;
  // Until a trading day is found the bounds stand crossed, first above last. With a calendar that
  // never trades they stay so, and Next and Previous then give nothing for a day in the range
  // without walking it.
  lastTradingDay_ = kFirstDay - 1;
  // Step starts at the day after the one it is given, so the outermost day has to be tested by
  // itself, here and at the far end.
  if (IsTradingDay(kFirstDay)) {
    firstTradingDay_ = kFirstDay;
  } else if (const auto first = Step(kFirstDay, 1)) {
    firstTradingDay_ = *first;
  }
  // No first trading day means there is no last one either, so the walk back from the far end is
  // spared and the crossed bounds remain.
  if (firstTradingDay_ > kLastDay) return;
  if (IsTradingDay(kLastDay)) {
    lastTradingDay_ = kLastDay;
  } else if (const auto last = Step(kLastDay, -1)) {
    lastTradingDay_ = *last;
  }
}

// Gives the override in force on a date, or null. The search lands on the first entry of that
// date, which the stable sort made the first one given. The pointer leads to the caller's own
// DayOverride, and CheckWithTemplate compares it by address.
const DayOverride* CalendarIndex::Override(std::uint32_t date) const {
  const auto it = std::lower_bound(
      overrides_.begin(), overrides_.end(), date,
      [](const DayOverride* o, std::uint32_t d) { return o->date < d; });
  return it != overrides_.end() && (*it)->date == date ? *it : nullptr;
}

// A holiday is off; else a day trades when the weekend rule lets it or its
// override gives it sessions.
bool CalendarIndex::IsTradingDay(std::int32_t dayNumber) const {
  if (dayNumber < kFirstDay || dayNumber > kLastDay) return false;
  // Holidays are asked first, so a holiday stays off even when an override gives the same date
  // sessions.
  if (std::binary_search(holidays_.begin(), holidays_.end(), dayNumber)) return false;
  return !IsWeekend(weekend_, dayNumber) ||
         std::binary_search(sessionDays_.begin(), sessionDays_.end(), dayNumber);
}

// Gives the first trading day strictly after dayNumber, which need not be a trading day itself or
// lie within the range.
std::optional<std::int32_t> CalendarIndex::Next(std::int32_t dayNumber) const {
  // At or past the last trading day nothing can follow, so the walk to the end of the range is
  // avoided.
  if (dayNumber >= lastTradingDay_) return std::nullopt;
  // A start before the first trading day is moved up to the day before it, so Step finds it at its
  // first try rather than crossing the empty stretch.
  return Step(std::max(dayNumber, firstTradingDay_ - 1), 1);
}

// The mirror of Next: strictly before dayNumber, with a start past the last trading day pulled
// back to the day after it.
std::optional<std::int32_t> CalendarIndex::Previous(std::int32_t dayNumber) const {
  if (dayNumber <= firstTradingDay_) return std::nullopt;
  return Step(std::min(dayNumber, lastTradingDay_ + 1), -1);
}

// A calendar whose every weekday is off trades only on its override dates,
// so that walk jumps from one override date to the next.
std::optional<std::int32_t> CalendarIndex::Step(std::int32_t dayNumber, std::int32_t direction) const {
  // Walks from dayNumber, itself left out, in direction 1 or -1 to the nearest trading day, or
  // gives nothing at the edge of the range. With a normal weekend it goes day by day. With seven
  // weekend bits set it would cross long empty stretches, hence the jumps below.
  const bool onlyOverrides = (weekend_ & kAllWeekdays) == kAllWeekdays;
  for (std::int32_t d = dayNumber + direction; d >= kFirstDay && d <= kLastDay; d += direction) {
    if (IsTradingDay(d)) return d;
    if (!onlyOverrides) continue;
    if (direction > 0) {
      // Finds the first override dated strictly after d. Day d has just failed the test, so
      // landing on it again would make no progress.
      const auto it = std::upper_bound(
          overrides_.begin(), overrides_.end(), DateOf(d),
          [](std::uint32_t date, const DayOverride* o) { return date < o->date; });
      if (it == overrides_.end()) return std::nullopt;
      // One day short of the override date, because the loop adds the direction before its next
      // test. An override that gives no sessions simply fails that test, and the walk jumps on
      // from there.
      d = *DayNumberOfDate((*it)->date) - 1;
    } else {
      // The lower bound is the first override on or after d, so the entry before it is the last
      // one strictly earlier. At begin() there is none, and the walk ends.
      const auto it = std::lower_bound(
          overrides_.begin(), overrides_.end(), DateOf(d),
          [](const DayOverride* o, std::uint32_t date) { return o->date < date; });
      if (it == overrides_.begin()) return std::nullopt;
      // One day past the override date, since the loop's step of -1 then lands on it.
      d = *DayNumberOfDate((*std::prev(it))->date) + 1;
    }
  }
  return std::nullopt;
}

namespace {

// The trading days that can hold a moment of one day (240000 read as 000000
// of the next), with their dated sessions as moments: the trading day before
// it (whose day sessions may run past midnight), the first trading day on or
// after it and the one after that (whose nights open before it).
class DateCandidates {
 public:
  // For Saturday 20240106 under a Saturday and Sunday weekend without holidays or overrides, the
  // candidates are 20240105, 20240108 and 20240109. A night that opens on the Friday evening for
  // Monday is thus found from the Friday as well, where Monday is the third candidate.
  DateCandidates(const CalendarIndex& calendar, const SessionTemplate& sessions, std::int32_t day) {
    days_[0] = calendar.Previous(day);
    days_[1] = calendar.IsTradingDay(day) ? std::optional<std::int32_t>(day) : calendar.Next(day);
    // Without a trading day on or after the moment's day there is none after that either, so the
    // third place stays empty too.
    if (days_[1]) days_[2] = calendar.Next(*days_[1]);
    for (std::size_t k = 0; k < days_.size(); ++k) {
      // An empty place keeps an empty list of spans, so Find passes over it without a test of its
      // own.
      if (!days_[k]) continue;
      for (const Interval& s : DaySessions(calendar, sessions, *days_[k])) {
        spans_[k].push_back({MomentOfStamp(s.first), MomentOfStamp(s.second)});
      }
    }
  }

  // A session holds [start, end); a moment at a session's end belongs to it
  // only when no session starts there.
  std::optional<std::int32_t> Find(std::int64_t moment) const {
    // Two passes over the three days, not one: an end must not claim a moment that a later
    // candidate's session starts at. If one trading day ends at the very moment the next one
    // opens, the first pass gives that moment to the next.
    for (std::size_t k = 0; k < days_.size(); ++k) {
      for (const auto& [start, end] : spans_[k]) {
        if (start <= moment && moment < end) return days_[k];
      }
    }
    // Reached only when no session holds the moment in [start, end). Should two sessions end
    // there, the earlier trading day is taken, as the days stand in date order.
    for (std::size_t k = 0; k < days_.size(); ++k) {
      for (const auto& span : spans_[k]) {
        if (moment == span.second) return days_[k];
      }
    }
    return std::nullopt;
  }

 private:
  // Runs in step with spans_: the spans at place k are the sessions of the day at place k.
  std::array<std::optional<std::int32_t>, 3> days_;
  std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, 3> spans_;
};

}  // namespace

namespace {

// The early close of a day as seconds, or nothing when it is no time of the
// day after 00:00.
std::optional<std::int32_t> CloseSeconds(const DayOverride& o) {
  // 0 is the value of an override without a close time, so midnight cannot be used as an early
  // close.
  if (o.closeTime == 0) return std::nullopt;
  return SecondsOfTime(o.closeTime);
}

// The checks of one override that a query of its day reads, each fault
// reported through `fail`.
template <typename Fail>
void CheckOverrideWith(const CalendarIndex& calendar, const SessionTemplate& sessions,
                       const DayOverride& o, const Fail& fail) {
  if (o.kind == DayOverrideKind::Sessions) {
    // The template check reports by throwing. Catching it here sends its text through `fail`, so
    // the caller can add its own prefix or line number.
    try {
      CheckOverrideTemplate(o.sessions, o.date);
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
  }
  // What follows concerns early closes alone. A no-night override holds nothing more to check.
  if (o.kind != DayOverrideKind::EarlyClose) return;
  const std::string date = std::to_string(o.date);
  // The callers here pass a `fail` that throws, so the sessions below are built only with a close
  // that is a time of day.
  if (!CloseSeconds(o)) fail("early close " + std::to_string(o.closeTime) + " of " + date + " is not a time hhmmss");
  const auto day = DayNumberOfDate(o.date);
  // A real time may still come before the day's first session and cut everything away. Days that
  // do not trade have no sessions anyway, so they are not reported.
  if (day && calendar.IsTradingDay(*day) && DaySessions(calendar, sessions, *day).empty()) {
    fail("early close " + ClockText(o.closeTime) + " of " + date + " leaves no session");
  }
}

// The checks of CheckCalendarWithTemplate, each fault reported through
// `fail` with the index of the override concerned.
template <typename Fail>
void CheckWithTemplate(const CalendarIndex& calendar, const TradingCalendar& source,
                       const SessionTemplate& sessions, const Fail& fail) {
  // The template comes first because the checks below build sessions from it. Its faults are
  // thrown by CheckTemplate itself and do not pass through `fail`, as they belong to no override.
  CheckTemplate(sessions, "session template");
  // A loop of its own, so that the overrides have been checked before the next loop builds
  // sessions. That loop also reads the days beside an override, which may have overrides of their
  // own further down the list.
  for (std::size_t i = 0; i < source.overrides.size(); ++i) {
    const DayOverride& o = source.overrides[i];
    CheckOverrideWith(calendar, sessions, o, [&](const std::string& m) { fail(i, m); });
  }
  // An override's sessions may reach into the trading day before or after
  // it; ordinary days are kept apart by the template's own check.
  for (std::size_t i = 0; i < source.overrides.size(); ++i) {
    const DayOverride& o = source.overrides[i];
    const auto day = DayNumberOfDate(o.date);
    if (o.kind != DayOverrideKind::Sessions || !day || !calendar.IsTradingDay(*day)) continue;
    // Compares addresses, not contents, so the index must have been built over this same `source`
    // object. Over a copy no override would match, and the overlap checks would be skipped without
    // a word.
    if (calendar.Override(o.date) != &o) continue;  // a second override of one date
    const auto own = DaySessions(calendar, sessions, *day);
    if (own.empty()) continue;
    const auto before = calendar.Previous(*day);
    const auto after = calendar.Next(*day);
    if (before) {
      const auto other = DaySessions(calendar, sessions, *before);
      // The sessions are taken in time order, so the last end of one day against the first start
      // of the other is enough. The comparison is strict: days that meet at one moment do not
      // overlap, and Find gives that moment to the later one.
      if (!other.empty() && MomentOfStamp(other.back().second) > MomentOfStamp(own.front().first)) {
        fail(i, "the sessions of " + std::to_string(o.date) + " overlap those of the trading day " +
                    std::to_string(DateOf(*before)) + " before it");
      }
    }
    if (after) {
      const auto other = DaySessions(calendar, sessions, *after);
      if (!other.empty() && MomentOfStamp(own.back().second) > MomentOfStamp(other.front().first)) {
        fail(i, "the sessions of " + std::to_string(o.date) + " overlap those of the trading day " +
                    std::to_string(DateOf(*after)) + " after it");
      }
    }
  }
}

}  // namespace

// Stops at the first fault and throws it as std::invalid_argument. `calendar` has to be the index
// over `source`, as the checks compare the addresses of overrides.
void CheckCalendarWithTemplate(const CalendarIndex& calendar, const TradingCalendar& source,
                               const SessionTemplate& sessions) {
  CheckWithTemplate(calendar, source, sessions, [](std::size_t, const std::string& message) {
    throw std::invalid_argument("trading calendar: " + message);
  });
}

namespace {

std::string DateText(std::uint32_t date) { return std::to_string(date); }

// The checks of CheckCalendar, each fault reported through `fail` with the
// index of the holiday (kind 'h') or override (kind 'o') concerned and
// whether the fault is a date named a second time.
template <typename Fail>
void CheckCalendarWith(const TradingCalendar& calendar, const Fail& fail) {
  if ((calendar.weekend & ~kAllWeekdays) != 0) {
    // Kind 'w' stands for the weekend bits, which have no list, so the index 0 passed with it
    // means nothing.
    fail('w', 0, "weekend bits " + std::to_string(calendar.weekend) + " name no weekday", false);
  }
  if ((calendar.weekend & kAllWeekdays) == kAllWeekdays) {
    fail('w', 0, "every weekday is a weekend day", false);
  }
  // The dates named before: the holidays first, then the overrides, each
  // flagged when an earlier one names its date.
  const std::size_t holidays = calendar.holidays.size();
  // Pairs of a date and its position, where overrides are counted on from the holidays. With
  // holidays 20240101 and 20240501 and an override of 20240101, the positions are 0, 1 and 2.
  // Sorted, position 2 comes right after position 0 with the same date, so again[2] is set.
  std::vector<std::pair<std::uint32_t, std::size_t>> named;
  named.reserve(holidays + calendar.overrides.size());
  for (std::size_t i = 0; i < holidays; ++i) named.emplace_back(calendar.holidays[i], i);
  for (std::size_t i = 0; i < calendar.overrides.size(); ++i) named.emplace_back(calendar.overrides[i].date, holidays + i);
  std::sort(named.begin(), named.end());
  std::vector<bool> again(named.size());
  for (std::size_t k = 1; k < named.size(); ++k) {
    if (named[k].first == named[k - 1].first) again[named[k].second] = true;
  }
  // Tells an unreal date before a repeated one, so with a `fail` that throws the first of the two
  // is what the user sees.
  auto note = [&](std::uint32_t date, char kind, std::size_t index, std::size_t position) {
    if (!DayNumberOfDate(date)) fail(kind, index, "date " + DateText(date) + " is not a real date", false);
    if (again[position]) fail(kind, index, DateText(date) + " is named twice", true);
  };
  for (std::size_t i = 0; i < holidays; ++i) note(calendar.holidays[i], 'h', i, i);
  for (std::size_t i = 0; i < calendar.overrides.size(); ++i) {
    const DayOverride& o = calendar.overrides[i];
    // Must come before the switch, which takes the day number of the date without testing it. It
    // relies on `fail` not returning for a date that is not real.
    note(o.date, 'o', i, holidays + i);
    switch (o.kind) {
      case DayOverrideKind::Sessions:
        try {
          CheckOverrideTemplate(o.sessions, o.date);
        } catch (const std::invalid_argument& e) {
          fail('o', i, e.what(), false);
        }
        break;
      case DayOverrideKind::EarlyClose:
      case DayOverrideKind::NoNight:
        // A close or a missing night can only shorten a day that trades already. An override with
        // sessions is allowed on a weekend day, since it is what makes such a day trade.
        if (IsWeekend(calendar.weekend, *DayNumberOfDate(o.date))) {
          fail('o', i, DateText(o.date) + " is a weekend day, so it has no sessions to change", false);
        }
        // 0 is refused separately, as CloseSeconds treats it as no close time at all.
        if (o.kind == DayOverrideKind::EarlyClose &&
            (!SecondsOfTime(o.closeTime) || o.closeTime == 0)) {
          fail('o', i, "early close " + std::to_string(o.closeTime) + " is not a time hhmmss", false);
        }
        break;
      // An enum can hold a value outside its names when a caller fills it by a cast, so the number
      // is shown in the message.
      default:
        fail('o', i, "unknown override kind " + std::to_string(static_cast<std::int32_t>(o.kind)), false);
    }
  }
}

// The place in this list is the bit number in the weekend mask, so the order must stay Sunday
// first and agree with kShortWeekdays.
constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Takes the full name or its first three letters in any case: "Wed" and "wednesday" both give 1 <<
// 3 = 8, while "Weds" or an empty name gives nothing.
std::optional<std::uint32_t> WeekdayBit(std::string_view name) {
  std::string lower(name);
  // std::tolower is undefined for negative values other than EOF, which a plain char may hold for
  // bytes above 127, hence the cast.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::size_t d = 0; d < kWeekdayNames.size(); ++d) {
    if (lower == kWeekdayNames[d] || lower == kWeekdayNames[d].substr(0, 3)) return 1u << d;
  }
  return std::nullopt;
}

// yyyymmdd or yyyy-mm-dd of a real date.
std::optional<std::uint32_t> ParseDate(std::string_view s) {
  std::string digits;
  // Only the dashes at their exact places are removed here, so "2024-05-01" becomes "20240501".
  // Both forms then share the check below, and text of another shape reaches it unchanged.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    digits = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
  } else {
    digits = std::string(s);
  }
  const auto date = Digits(digits, 8, 8);
  if (!date || !DayNumberOfDate(*date)) return std::nullopt;
  return date;
}

// hh:mm or hh:mm:ss up to 24:00 as hhmmss.
std::optional<std::uint32_t> ParseTime(std::string_view s) {
  // The colon third from the end marks the form with seconds. The length test is needed because
  // "09:30" has a colon there as well. "09:30:15" splits into the clock 930 and 15 seconds, which
  // gives 930 * 100 + 15 = 93015.
  if (s.size() > 5 && s[s.size() - 3] == ':') {
    const auto clock = ParseClock(s.substr(0, s.size() - 3));
    const auto seconds = Digits(s.substr(s.size() - 2), 2, 2);
    // 24:00:00 is the last time accepted, so any seconds after 24:00 are refused.
    if (!clock || !seconds || *seconds > 59 || (*clock == 2400 && *seconds != 0)) return std::nullopt;
    return *clock * 100u + *seconds;
  }
  const auto clock = ParseClock(s);
  if (!clock) return std::nullopt;
  return *clock * 100u;
}

// The spelling FormatCalendar writes, in bit order. WeekdayBit must go on reading these names, or
// a written calendar could not be read back.
constexpr const char* kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Gives at least one field, even for an empty line, so fields[0] always exists. A comma at the end
// yields a last empty field. There is no quoting, and the fields are views that last no longer
// than the text behind `line`.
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

void CheckCalendar(const TradingCalendar& calendar) {
  detail::CheckCalendarWith(calendar, [](char, std::size_t, const std::string& message, bool) {
    throw std::invalid_argument("trading calendar: " + message);
  });
}

// The checks of the calendar alone come first, so the index is built from real dates named once,
// and the checks against the template start from there.
void CheckCalendar(const TradingCalendar& calendar, const SessionTemplate& sessions) {
  CheckCalendar(calendar);
  detail::CheckCalendarWithTemplate(detail::CalendarIndex(calendar), calendar, sessions);
}

namespace {

// Reads line by line, then checks the calendar as a whole, then against the template unless
// `sessions` is null. The first fault at any stage ends the reading with an exception, so no
// half-read calendar is returned.
TradingCalendar ReadCalendar(std::string_view csvText, std::string_view sourceName,
                             const SessionTemplate* sessions) {
  using detail::Quoted;
  TradingCalendar calendar;
  // These two lists grow together with calendar.holidays and calendar.overrides, one line number
  // per entry, so an index from a later check finds its line. A new kind of line must push to both
  // its lists.
  std::vector<std::size_t> holidayLines;
  std::vector<std::size_t> overrideLines;
  std::size_t weekendLine = 0;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  const std::string source(sourceName);
  // Never returns. The code below relies on that when it reads an optional right after a failed
  // test.
  auto fail = [&](std::size_t line, const std::string& message) {
    throw std::invalid_argument(source + ":" + std::to_string(line) + ": " + message);
  };
  while (pos < csvText.size()) {
    const auto newline = csvText.find('\n', pos);
    std::string_view line = csvText.substr(pos, newline == std::string_view::npos ? newline : newline - pos);
    pos = newline == std::string_view::npos ? csvText.size() : newline + 1;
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
    auto expectFields = [&](std::size_t n, const char* form) {
      if (fields.size() != n) fail(lineNumber, keyword + " takes the form " + form);
    };
    if (keyword == "weekend") {
      // Lines are counted from 1, so 0 means that no weekend line has been seen.
      if (weekendLine != 0) {
        fail(lineNumber, "a second weekend line (the first is line " + std::to_string(weekendLine) + ")");
      }
      weekendLine = lineNumber;
      // The line replaces the default weekend of TradingCalendar rather than adding to it. A file
      // without a weekend line keeps that default, while "weekend" alone means no weekend days.
      calendar.weekend = 0;
      for (std::size_t f = 1; f < fields.size(); ++f) {
        if (fields[f].empty() && fields.size() == 2) break;  // "weekend," alone: none
        const auto bit = detail::WeekdayBit(fields[f]);
        if (!bit) fail(lineNumber, "unknown weekday " + Quoted(fields[f]) + " (Sun .. Sat)");
        calendar.weekend |= *bit;
      }
      if (calendar.weekend == 0x7Fu) fail(lineNumber, "every weekday is a weekend day");
    } else if (keyword == "holiday") {
      // The name is accepted for the reader of the file and then dropped. A name with a comma in
      // it makes a fourth field and is refused.
      if (fields.size() < 2 || fields.size() > 3) fail(lineNumber, "holiday takes the form holiday,DATE[,name]");
      calendar.holidays.push_back(date());
      holidayLines.push_back(lineNumber);
    } else if (keyword == "close") {
      expectFields(3, "close,DATE,hh:mm");
      DayOverride o;
      o.date = date();
      o.kind = DayOverrideKind::EarlyClose;
      const auto clock = detail::ParseTime(fields[2]);
      // 00:00 is a time that ParseTime accepts, yet as a close it would be stored as 0, which
      // means none.
      if (!clock || *clock == 0) fail(lineNumber, "early close " + Quoted(fields[2]) + " is not a time hh:mm");
      o.closeTime = *clock;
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
      // At least three fields, not exactly three, because the template may contain commas of its
      // own.
      if (fields.size() < 3) fail(lineNumber, "sessions takes the form sessions,DATE,TEMPLATE");
      DayOverride o;
      o.date = date();
      o.kind = DayOverrideKind::Sessions;
      // The template is the rest of the line after the second comma, taken from the line itself so
      // that its own commas are kept. The field count above ensures that this comma exists.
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
  detail::CheckCalendarWith(calendar, [&](char kind, std::size_t index, const std::string& message,
                                           bool namedTwice) {
    const std::size_t line = kind == 'h' ? holidayLines[index] : kind == 'o' ? overrideLines[index] : weekendLine;
    if (namedTwice) {
      // The holidays are checked before the overrides, so the statement
      // found to name the date again may stand first in the file: the
      // second line that names it is the later statement.
      const std::uint32_t d = kind == 'h' ? calendar.holidays[index] : calendar.overrides[index].date;
      std::vector<std::size_t> lines;
      for (std::size_t i = 0; i < calendar.holidays.size(); ++i) {
        if (calendar.holidays[i] == d) lines.push_back(holidayLines[i]);
      }
      for (std::size_t i = 0; i < calendar.overrides.size(); ++i) {
        if (calendar.overrides[i].date == d) lines.push_back(overrideLines[i]);
      }
      std::sort(lines.begin(), lines.end());
      // A repeated date has at least two lines here, so lines[1] exists. With three or more, the
      // second is the one reported.
      fail(lines[1], message + " (first on line " + std::to_string(lines[0]) + ")");
    }
    fail(line, message);
  });
  if (sessions != nullptr) {
    // This index points into the local calendar, which is the same object passed as the source, as
    // the address comparison in CheckWithTemplate needs.
    detail::CheckWithTemplate(detail::CalendarIndex(calendar), calendar, *sessions,
                              [&](std::size_t index, const std::string& message) {
                                fail(overrideLines[index], message);
                              });
  }
  return calendar;
}

}  // namespace

// Without a template, faults that depend on the sessions go unnoticed here, such as an early close
// that leaves no session or overrides that overlap a neighbouring day.
TradingCalendar ParseCalendar(std::string_view csvText, std::string_view sourceName) {
  return ReadCalendar(csvText, sourceName, nullptr);
}

TradingCalendar ParseCalendar(std::string_view csvText, const SessionTemplate& sessions,
                              std::string_view sourceName) {
  return ReadCalendar(csvText, sourceName, &sessions);
}

namespace {

// A date as the eight digits yyyymmdd that the calendar file reads, the
// years before 1000 padded with zeros.
std::string EightDigits(std::uint32_t date) {
  std::string text = std::to_string(date);
  // The length is compared first because 8 - size would wrap around for a longer text. 9991231
  // becomes "09991231".
  text.insert(0, text.size() < 8 ? 8 - text.size() : 0, '0');
  return text;
}

}  // namespace

// Throws on an unsound calendar before it writes anything. Holidays come first and overrides after
// them, each group in its given order, so reading the text back keeps the order of both lists.
std::string FormatCalendar(const TradingCalendar& calendar) {
  CheckCalendar(calendar);
  // The weekend line is written even when no bit is set. Left out, it would let the reader fall
  // back on the default weekend.
  std::string out = "weekend";
  for (std::uint32_t d = 0; d < 7; ++d) {
    if ((calendar.weekend >> d & 1u) != 0) out += std::string(",") + detail::kShortWeekdays[d];
  }
  out += '\n';
  for (const std::uint32_t date : calendar.holidays) out += "holiday," + EightDigits(date) + '\n';
  for (const DayOverride& o : calendar.overrides) {
    const std::string date = EightDigits(o.date);
    // No default is needed, as CheckCalendar has already refused unknown kinds.
    switch (o.kind) {
      case DayOverrideKind::EarlyClose:
        out += "close," + date + "," + detail::ClockText(o.closeTime) + '\n';
        break;
      case DayOverrideKind::NoNight:
        out += "no-night," + date + '\n';
        break;
      case DayOverrideKind::Sessions:
        out += "sessions," + date + "," + FormatSessionTemplate(o.sessions) + '\n';
        break;
    }
  }
  return out;
}

std::uint32_t ParseCalendarDate(std::string_view text) {
  const auto date = detail::ParseDate(detail::Trim(text));
  if (!date) {
    throw std::invalid_argument("date " + detail::Quoted(text) + " is not a real date yyyymmdd or yyyy-mm-dd");
  }
  return *date;
}

// The result is hhmmss: "09:30" gives 93000 and "24:00" gives 240000. Unlike an early close, 00:00
// is accepted and gives 0.
std::uint32_t ParseTimeOfDay(std::string_view text) {
  const auto time = detail::ParseTime(detail::Trim(text));
  if (!time) {
    throw std::invalid_argument("time " + detail::Quoted(text) + " is not a time hh:mm or hh:mm:ss up to 24:00");
  }
  return *time;
}

// Gives the bit, not the number of the day, so results can be joined with | into a weekend mask:
// "Sat" gives 64.
std::uint32_t ParseWeekday(std::string_view text) {
  const auto bit = detail::WeekdayBit(detail::Trim(text));
  if (!bit) throw std::invalid_argument("unknown weekday " + detail::Quoted(text) + " (Sun .. Sat)");
  return *bit;
}

namespace detail {
namespace {

// The queries over an index, which the plain and the indexed calendar share.
bool IsTradingDayOn(const CalendarIndex& index, std::uint32_t date) {
  const auto day = DayNumberOfDate(date);
  return day && index.IsTradingDay(*day);
}

// The date need not be a trading day, but it must be real. An unreal date and the lack of a later
// trading day both give InvalidValue.
std::uint32_t NextTradingDayOn(const CalendarIndex& index, std::uint32_t date) {
  const auto day = DayNumberOfDate(date);
  if (!day) return InvalidValue;
  const auto next = index.Next(*day);
  return next ? DateOf(*next) : InvalidValue;
}

std::uint32_t PreviousTradingDayOn(const CalendarIndex& index, std::uint32_t date) {
  const auto day = DayNumberOfDate(date);
  if (!day) return InvalidValue;
  const auto before = index.Previous(*day);
  return before ? DateOf(*before) : InvalidValue;
}

// Both ends are included. The result is empty when first lies after last or when either is no real
// date, so a mistyped date raises no error.
std::vector<std::uint32_t> GetTradingDaysOn(const CalendarIndex& index, std::uint32_t first,
                                            std::uint32_t last) {
  std::vector<std::uint32_t> out;
  const auto from = DayNumberOfDate(first);
  const auto to = DayNumberOfDate(last);
  if (!from || !to) return out;
  for (std::int32_t d = *from; d <= *to; ++d) {
    if (index.IsTradingDay(d)) out.push_back(DateOf(d));
  }
  return out;
}

std::vector<Interval> GetTradingDaySessionsOn(const CalendarIndex& index, const SessionTemplate& sessions,
                                              std::uint32_t tradeDate) {
  // The template is checked before the day, so a faulty one throws even for a date that does not
  // trade.
  CheckTemplate(sessions, "session template");
  const auto day = DayNumberOfDate(tradeDate);
  if (!day || !index.IsTradingDay(*day)) return {};
  // Only the override of this date is checked, not the whole calendar. A fault elsewhere does not
  // stop the query, and one day's sessions do not cost a pass over the list.
  if (const DayOverride* change = index.Override(tradeDate)) {
    CheckOverrideWith(index, sessions, *change, [](const std::string& message) {
      throw std::invalid_argument("trading calendar: " + message);
    });
  }
  return DaySessions(index, sessions, *day);
}

// Gives the first and last calendar dates the day's sessions touch, or a pair of InvalidValue
// without sessions. A night that opens on an earlier date makes the first date smaller than
// tradeDate.
std::pair<std::uint32_t, std::uint32_t> TradingDayDatesOn(const CalendarIndex& index,
                                                          const SessionTemplate& sessions,
                                                          std::uint32_t tradeDate) {
  const auto dated = GetTradingDaySessionsOn(index, sessions, tradeDate);
  if (dated.empty()) return {InvalidValue, InvalidValue};
  // A session ending at 24:00 also holds 00:00 of the next date.
  const sec_time& end = dated.back().second;
  std::uint32_t last = end.calendarDate;
  // A last session that ends at 24:00 on 20240105 gives 20240106, since Find counts the moment of
  // its end as part of it when no other session starts there. Where no next date exists, the date
  // stays as it is.
  if (end.timeOfDay == EndOfDay) {
    const std::int32_t next = NextDate(last);
    if (next > 0) last = static_cast<std::uint32_t>(next);
  }
  return {dated.front().first.calendarDate, last};
}

void FindTradingDaysOn(const CalendarIndex& index, const TradingCalendar& source,
                       const SessionTemplate& sessions, std::size_t count,
                       const std::uint32_t* calendarDates, const std::uint32_t* timesOfDay,
                       std::uint32_t* tradeDays) {
  // Checks the whole calendar once per call, before any result is written, so on an exception
  // tradeDays is untouched.
  CheckCalendarWithTemplate(index, source, sessions);
  // The candidates depend on the moment's day alone, so ticks in date order
  // build them once a day.
  std::optional<DateCandidates> candidates;
  std::int32_t candidatesDay = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Set before the tests, so a date and time that form no moment, or a moment outside the
    // sessions, is left as InvalidValue without disturbing the rest.
    tradeDays[i] = InvalidValue;
    const auto moment = MomentOf(calendarDates[i], timesOfDay[i]);
    if (!moment) continue;
    const std::int32_t day = DayOfMoment(*moment);
    // Moments in any order give the same answers. When they jump between days, the candidates are
    // rebuilt at each change, which costs time only.
    if (!candidates || day != candidatesDay) {
      candidates.emplace(index, sessions, day);
      candidatesDay = day;
    }
    if (const auto found = candidates->Find(*moment)) tradeDays[i] = DateOf(*found);
  }
}

}  // namespace

// An indexed calendar's own copy of its calendar and the index over it; the
// index points into the copy, which never moves.
struct CalendarIndexData {
  // `index(calendar)` names the member, not the parameter, so the index points into the copy. This
  // depends on `calendar` being declared before `index`, as members are built in the order of
  // declaration.
  explicit CalendarIndexData(const TradingCalendar& source) : calendar(source), index(calendar) {}
  TradingCalendar calendar;
  CalendarIndex index;
};

struct IndexedCalendarAccess {
  static IndexedCalendar Make(const TradingCalendar& calendar) {
    // make_shared builds the data in its final place, so the pointers from index to calendar hold
    // from the start. Copying a CalendarIndexData would leave the copy's index pointing into the
    // old one.
    return IndexedCalendar(std::make_shared<const CalendarIndexData>(calendar));
  }
  static const CalendarIndexData& Data(const IndexedCalendar& calendar) { return *calendar.data_; }
};

}  // namespace detail

// The queries on a plain calendar build an index for the one call, sorting its lists anew. They do
// not run CheckCalendar, so of two overrides of one date the first given applies. Repeated queries
// are cheaper through IndexCalendar.
bool IsTradingDay(const TradingCalendar& calendar, std::uint32_t date) {
  return detail::IsTradingDayOn(detail::CalendarIndex(calendar), date);
}

std::uint32_t NextTradingDay(const TradingCalendar& calendar, std::uint32_t date) {
  return detail::NextTradingDayOn(detail::CalendarIndex(calendar), date);
}

std::uint32_t PreviousTradingDay(const TradingCalendar& calendar, std::uint32_t date) {
  return detail::PreviousTradingDayOn(detail::CalendarIndex(calendar), date);
}

std::vector<std::uint32_t> GetTradingDays(const TradingCalendar& calendar, std::uint32_t first,
                                          std::uint32_t last) {
  return detail::GetTradingDaysOn(detail::CalendarIndex(calendar), first, last);
}

std::vector<std::pair<sec_time, sec_time>> GetTradingDaySessions(const TradingCalendar& calendar,
                                                                 const SessionTemplate& sessions,
                                                                 std::uint32_t tradeDate) {
  return detail::GetTradingDaySessionsOn(detail::CalendarIndex(calendar), sessions, tradeDate);
}

std::pair<std::uint32_t, std::uint32_t> TradingDayDates(const TradingCalendar& calendar,
                                                        const SessionTemplate& sessions,
                                                        std::uint32_t tradeDate) {
  return detail::TradingDayDatesOn(detail::CalendarIndex(calendar), sessions, tradeDate);
}

std::vector<std::pair<sec_time, sec_time>> GetTradingDaySlots(FrequencyType freq,
                                                              const TradingCalendar& calendar,
                                                              const SessionTemplate& sessions,
                                                              std::uint32_t tradeDate) {
  const auto dated = GetTradingDaySessions(calendar, sessions, tradeDate);
  return detail::CutSlots(freq, dated);
}

std::vector<std::pair<sec_time, sec_time>> GetTradingDaySlots(std::uint32_t seconds,
                                                              const TradingCalendar& calendar,
                                                              const SessionTemplate& sessions,
                                                              std::uint32_t tradeDate) {
  // A length of 0 is refused here with its own message, and the length is checked before any work
  // on the calendar.
  if (seconds == 0) throw std::invalid_argument("slot length: 0 seconds; give 1 to 86400");
  detail::CheckSlotSeconds(seconds);
  return detail::CutSlotsOf(seconds, GetTradingDaySessions(calendar, sessions, tradeDate));
}

// A batch of one: the index is built and the whole calendar checked for a single moment. Many
// moments belong in one call of FindTradingDays, which does both once.
std::uint32_t FindTradingDay(const TradingCalendar& calendar, const SessionTemplate& sessions,
                             std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  std::uint32_t day = InvalidValue;
  FindTradingDays(calendar, sessions, 1, &calendarDate, &timeOfDay, &day);
  return day;
}

void FindTradingDays(const TradingCalendar& calendar, const SessionTemplate& sessions,
                     std::size_t count, const std::uint32_t* calendarDates,
                     const std::uint32_t* timesOfDay, std::uint32_t* tradeDays) {
  // The calendar is passed twice, as the index and as the source to check. Both must come from the
  // same object. The temporary index lives until the call returns.
  detail::FindTradingDaysOn(detail::CalendarIndex(calendar), calendar, sessions, count, calendarDates,
                            timesOfDay, tradeDays);
}

// Checks the calendar once, before copying it. Later changes to the caller's calendar have no
// effect on the index.
IndexedCalendar IndexCalendar(const TradingCalendar& calendar) {
  CheckCalendar(calendar);
  return detail::IndexedCalendarAccess::Make(calendar);
}

// The reference leads into the shared data, so it must not be kept beyond the last IndexedCalendar
// that holds it.
const TradingCalendar& CalendarOf(const IndexedCalendar& calendar) {
  return detail::IndexedCalendarAccess::Data(calendar).calendar;
}

bool IsTradingDay(const IndexedCalendar& calendar, std::uint32_t date) {
  return detail::IsTradingDayOn(detail::IndexedCalendarAccess::Data(calendar).index, date);
}

std::uint32_t NextTradingDay(const IndexedCalendar& calendar, std::uint32_t date) {
  return detail::NextTradingDayOn(detail::IndexedCalendarAccess::Data(calendar).index, date);
}

std::uint32_t PreviousTradingDay(const IndexedCalendar& calendar, std::uint32_t date) {
  return detail::PreviousTradingDayOn(detail::IndexedCalendarAccess::Data(calendar).index, date);
}

std::vector<std::uint32_t> GetTradingDays(const IndexedCalendar& calendar, std::uint32_t first,
                                          std::uint32_t last) {
  return detail::GetTradingDaysOn(detail::IndexedCalendarAccess::Data(calendar).index, first, last);
}

std::vector<std::pair<sec_time, sec_time>> GetTradingDaySessions(const IndexedCalendar& calendar,
                                                                 const SessionTemplate& sessions,
                                                                 std::uint32_t tradeDate) {
  return detail::GetTradingDaySessionsOn(detail::IndexedCalendarAccess::Data(calendar).index, sessions,
                                         tradeDate);
}

std::pair<std::uint32_t, std::uint32_t> TradingDayDates(const IndexedCalendar& calendar,
                                                        const SessionTemplate& sessions,
                                                        std::uint32_t tradeDate) {
  return detail::TradingDayDatesOn(detail::IndexedCalendarAccess::Data(calendar).index, sessions, tradeDate);
}

std::uint32_t FindTradingDay(const IndexedCalendar& calendar, const SessionTemplate& sessions,
                             std::uint32_t calendarDate, std::uint32_t timeOfDay) {
  std::uint32_t day = InvalidValue;
  FindTradingDays(calendar, sessions, 1, &calendarDate, &timeOfDay, &day);
  return day;
}

// The index is reused, but the checks against the template still run on each call, since the
// template comes with the call and the calendar was indexed without one. Large batches spread that
// cost.
void FindTradingDays(const IndexedCalendar& calendar, const SessionTemplate& sessions,
                     std::size_t count, const std::uint32_t* calendarDates,
                     const std::uint32_t* timesOfDay, std::uint32_t* tradeDays) {
  const auto& data = detail::IndexedCalendarAccess::Data(calendar);
  detail::FindTradingDaysOn(data.index, data.calendar, sessions, count, calendarDates, timesOfDay,
                            tradeDays);
}

}  // namespace KUtil
