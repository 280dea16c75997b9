// POSIX TZ rules, as a TZif footer gives them for the times after the file's
// last transition: "std offset [dst [offset] [,start[/time],end[/time]]]".
#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>

#include "zone/zone_rules.h"

namespace KUtil::zone {
namespace {

namespace chr = std::chrono;

class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  // A zone abbreviation: three or more letters, or <...> of letters, digits and signs.
  bool Name() {
    if (Take('<')) {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                     text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      return pos_ - from >= 3 && Take('>');
    }
    const std::size_t from = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - from >= 3;
  }

  // A decimal number of at most `digits` digits in [low, high].
  std::optional<int> Number(int digits, int low, int high) {
    int value = 0;
    int n = 0;
    while (n < digits && pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      value = value * 10 + (text_[pos_++] - '0');
      ++n;
    }
    if (n == 0 || value < low || value > high) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]] in seconds, hours up to `maxHours`.
  std::optional<std::int32_t> Clock(int maxHours) {
    const bool negative = Take('-');
    if (!negative) Take('+');
    const auto h = Number(3, 0, maxHours);
    if (!h) return std::nullopt;
    std::int32_t seconds = *h * 3600;
    if (Take(':')) {
      const auto m = Number(2, 0, 59);
      if (!m) return std::nullopt;
      seconds += *m * 60;
      if (Take(':')) {
        const auto s = Number(2, 0, 59);
        if (!s) return std::nullopt;
        seconds += *s;
      }
    }
    return negative ? -seconds : seconds;
  }

  // ,date[/time]
  std::optional<RuleDay> Day() {
    RuleDay day;
    if (Take('M')) {
      day.kind = RuleDay::Kind::MonthWeekDay;
      const auto m = Number(2, 1, 12);
      if (!m || !Take('.')) return std::nullopt;
      const auto w = Number(1, 1, 5);
      if (!w || !Take('.')) return std::nullopt;
      const auto d = Number(1, 0, 6);
      if (!d) return std::nullopt;
      day.month = *m;
      day.week = *w;
      day.weekday = *d;
    } else if (Take('J')) {
      day.kind = RuleDay::Kind::JulianNoLeap;
      const auto n = Number(3, 1, 365);
      if (!n) return std::nullopt;
      day.day = *n;
    } else {
      day.kind = RuleDay::Kind::ZeroBased;
      const auto n = Number(3, 0, 365);
      if (!n) return std::nullopt;
      day.day = *n;
    }
    if (Take('/')) {
      // Version 3 lets the time run from -167 to 167 hours.
      const auto t = Clock(167);
      if (!t) return std::nullopt;
      day.time = *t;
    }
    return day;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The first day of a rule's change in `year`, as days since 1970-01-01.
std::int64_t DayOf(const RuleDay& d, int year) {
  const chr::year y{year};
  const chr::sys_days jan1{y / chr::January / 1};
  switch (d.kind) {
    case RuleDay::Kind::JulianNoLeap: {
      // Day 60 is 1 March in every year.
      const int offset = d.day - 1 + (y.is_leap() && d.day >= 60 ? 1 : 0);
      return (jan1 + chr::days{offset}).time_since_epoch().count();
    }
    case RuleDay::Kind::ZeroBased:
      return (jan1 + chr::days{d.day}).time_since_epoch().count();
    case RuleDay::Kind::MonthWeekDay: {
      const chr::month m{static_cast<unsigned>(d.month)};
      const chr::weekday wd{static_cast<unsigned>(d.weekday)};
      const chr::sys_days day = d.week == 5 ? chr::sys_days{y / m / wd[chr::last]}
                                            : chr::sys_days{y / m / wd[static_cast<unsigned>(d.week)]};
      return day.time_since_epoch().count();
    }
  }
  return jan1.time_since_epoch().count();
}

}  // namespace

std::optional<PosixRule> ParsePosixRule(std::string_view text) {
  RuleReader r(text);
  PosixRule rule;
  if (!r.Name()) return std::nullopt;
  const auto standard = r.Clock(24);
  if (!standard) return std::nullopt;
  rule.standardOffset = -*standard;
  if (r.AtEnd()) return rule;
  if (!r.Name()) return std::nullopt;
  rule.hasDaylight = true;
  rule.daylightOffset = rule.standardOffset + 3600;
  if (!r.Peek(',') && !r.AtEnd()) {
    const auto daylight = r.Clock(24);
    if (!daylight) return std::nullopt;
    rule.daylightOffset = -*daylight;
  }
  if (r.AtEnd()) {
    // No dates given: the rule that POSIX systems take by default.
    rule.start = {RuleDay::Kind::MonthWeekDay, 0, 3, 2, 0, 7200};
    rule.end = {RuleDay::Kind::MonthWeekDay, 0, 11, 1, 0, 7200};
    return rule;
  }
  if (!r.Take(',')) return std::nullopt;
  const auto start = r.Day();
  if (!start || !r.Take(',')) return std::nullopt;
  const auto end = r.Day();
  if (!end || !r.AtEnd()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

Span PosixRule::SpanOf(std::int64_t utc) const {
  if (!hasDaylight) return {kNoBegin, kNoEnd, standardOffset};
  // The changes of the years around `utc`'s: a change time of up to 167
  // hours moves a change by at most a week, so two years either side hold
  // the last change before `utc` and the first after it.
  const std::int64_t day = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
  const int year = static_cast<int>(chr::year_month_day{chr::sys_days{chr::days{day}}}.year());
  struct Change {
    std::int64_t at;
    bool daylight;
  };
  std::array<Change, 10> changes{};
  std::size_t n = 0;
  for (int y = year - 2; y <= year + 2; ++y) {
    // Daylight time starts on standard time's clock and ends on its own.
    changes[n++] = {DayOf(start, y) * 86400 + start.time - standardOffset, true};
    changes[n++] = {DayOf(end, y) * 86400 + end.time - daylightOffset, false};
  }
  // At one instant an end comes before a start, so that a zone on daylight
  // time all year ("EST5EDT,0/0,J365/25") stays on it.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.at != b.at ? a.at < b.at : (!a.daylight && b.daylight);
  });
  Span span{kNoBegin, kNoEnd, standardOffset};
  for (std::size_t i = 0; i < n; ++i) {
    if (changes[i].at <= utc) {
      span.begin = changes[i].at;
      span.offset = changes[i].daylight ? daylightOffset : standardOffset;
    } else {
      span.end = changes[i].at;
      break;
    }
  }
  return span;
}

}  // namespace KUtil::zone
