// The two texts a user writes, a session template and a calendar file, read
// from arbitrary bytes. Either parser must refuse a text with
// std::invalid_argument and nothing else, or return a value its own check
// accepts. A template must read back from its formatted text as the same
// template, and a calendar's days must answer the queries consistently: the
// next trading day after a date trades, and the previous one of that is at or
// before the date; the calendar's formatted text reads back as the same
// calendar.
// A first byte with its top bit set picks ticks instead: dates and times
// drawn from the edges (the no-value marker, 24:00 against 00:00 of the next
// day, the ends of the date range) through FindTradingDay and BuildBars, whose
// answers must agree, count every tick once, judge order by one rule, and
// end fill bars with the last tick used.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "trading/trading.h"
#include "voKUtil/TradingCalendar.h"

namespace {

using KUtil::SessionTemplate;
using KUtil::TradingCalendar;

bool SameTemplate(const SessionTemplate& a, const SessionTemplate& b) {
  return a.sessionCodes == b.sessionCodes && a.nightCount == b.nightCount &&
         a.nightOpening == b.nightOpening;
}

void CheckTemplateText(std::string_view text) {
  SessionTemplate parsed;
  try {
    parsed = KUtil::ParseSessionTemplate(text);
  } catch (const std::invalid_argument&) {
    return;  // refused, as it should be when it names what is wrong
  }
  KUtil::CheckSessionTemplate(parsed);  // throws, and so crashes, if unsound
  const std::string formatted = KUtil::FormatSessionTemplate(parsed);
  FUZZ_CHECK(SameTemplate(KUtil::ParseSessionTemplate(formatted), parsed));
}

void CheckCalendarText(std::string_view text) {
  TradingCalendar calendar;
  try {
    calendar = KUtil::ParseCalendar(text, "fuzz");
  } catch (const std::invalid_argument&) {
    return;
  }
  KUtil::CheckCalendar(calendar);
  const TradingCalendar again = KUtil::ParseCalendar(KUtil::FormatCalendar(calendar), "formatted");
  FUZZ_CHECK(again.weekend == calendar.weekend && again.holidays == calendar.holidays &&
             again.overrides.size() == calendar.overrides.size());
  for (std::size_t i = 0; i < again.overrides.size(); ++i) {
    const auto& a = again.overrides[i];
    const auto& b = calendar.overrides[i];
    FUZZ_CHECK(a.date == b.date && a.kind == b.kind);
    FUZZ_CHECK(a.kind != KUtil::DayOverrideKind::EarlyClose || a.closeTime == b.closeTime);
    FUZZ_CHECK(a.kind != KUtil::DayOverrideKind::Sessions || SameTemplate(a.sessions, b.sessions));
  }
  // Around every date the calendar names, and one fixed date.
  std::uint32_t probes[9] = {20240315};
  std::size_t count = 1;
  for (const std::uint32_t d : calendar.holidays) {
    if (count < std::size(probes)) probes[count++] = d;
  }
  for (const auto& o : calendar.overrides) {
    if (count < std::size(probes)) probes[count++] = o.date;
  }
  const SessionTemplate sessions = KUtil::ParseSessionTemplate("21:00-02:30,09:00-11:30,13:30-15:00");
  // The moment queries refuse a calendar whose days' sessions under this
  // template overlap, as CheckCalendar(calendar, sessions) does.
  const bool fits = [&] {
    try {
      KUtil::CheckCalendar(calendar, sessions);
      return true;
    } catch (const std::invalid_argument&) {
      return false;
    }
  }();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t date = probes[i];
    const std::uint32_t next = KUtil::NextTradingDay(calendar, date);
    if (next == KUtil::InvalidValue) continue;
    FUZZ_CHECK(next > date && KUtil::IsTradingDay(calendar, next));
    const std::uint32_t back = KUtil::PreviousTradingDay(calendar, next);
    FUZZ_CHECK(back == KUtil::InvalidValue || back <= date);
    if (!fits) continue;
    // Every trading day's dated sessions hold moments that map back to a
    // trading day (touching sessions may hand a boundary to the later day).
    for (const auto& [start, end] : KUtil::GetTradingDaySessions(calendar, sessions, next)) {
      FUZZ_CHECK(start.tradeDate == next);
      const std::uint32_t day = KUtil::FindTradingDay(calendar, sessions, start.calendarDate, start.timeOfDay);
      FUZZ_CHECK(day != KUtil::InvalidValue);
    }
  }
}

std::uint32_t PickTickDate(FuzzedDataProvider& in) {
  constexpr std::uint32_t kDates[] = {20240314, 20240315, 20240316, 20240318, 1000101,
                                      99991231, KUtil::InvalidValue, 20240230};
  if (in.ConsumeBool()) return kDates[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kDates) - 1)];
  return in.ConsumeIntegral<std::uint32_t>();
}

std::uint32_t PickTickTime(FuzzedDataProvider& in) {
  constexpr std::uint32_t kTimes[] = {0, 240000, KUtil::InvalidValue, 90000, 101500, 150000, 210000, 235959};
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return kTimes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTimes) - 1)];
    case 1: {
      const auto second = in.ConsumeIntegralInRange<std::uint32_t>(0, 86400);
      return second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60;
    }
    default: return in.ConsumeIntegral<std::uint32_t>();
  }
}

void CheckTicks(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const char* const kTemplates[] = {"21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00",
                                    "13:00-24:00", "17:00-16:00; night=previous-calendar-day",
                                    "22:00-24:00,00:00-01:00,09:00-15:00"};
  const SessionTemplate sessions =
      KUtil::ParseSessionTemplate(kTemplates[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTemplates) - 1)]);
  TradingCalendar calendar;
  if (in.ConsumeBool()) calendar.weekend = 0;
  if (in.ConsumeBool()) calendar.holidays.push_back(20240315);
  const FrequencyType freq = in.ConsumeBool() ? FreqDay : fuzzsupport::PickFrequency(in);
  const bool fill = in.ConsumeBool();
  std::vector<std::uint32_t> dates, times;
  std::vector<double> prices, volumes;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 48);
  for (std::size_t i = 0; i < count; ++i) {
    // With fill bars two used ticks centuries apart ask for every slot in
    // between; such dates stay without.
    const std::uint32_t date = PickTickDate(in);
    dates.push_back(fill && KUtil::detail::DayNumberOfDate(date) && (date < 20240101 || date > 20241231)
                        ? 20240318
                        : date);
    times.push_back(PickTickTime(in));
    prices.push_back(static_cast<double>(in.ConsumeIntegralInRange<int>(1, 100)));
    volumes.push_back(1.0);
  }
  if (Freq::ConvertSec(freq) == 0) return;
  // 24:00 of a date and 00:00 of the next are one moment.
  for (std::size_t i = 0; i < count; ++i) {
    if (times[i] != 240000) continue;
    const std::int32_t next = KUtil::detail::NextDate(dates[i]);
    if (next < 0) continue;
    FUZZ_CHECK(KUtil::FindTradingDay(calendar, sessions, dates[i], 240000) ==
               KUtil::FindTradingDay(calendar, sessions, static_cast<std::uint32_t>(next), 0));
  }
  KUtil::TickColumns columns;
  columns.count = count;
  columns.calendarDate = dates.data();
  columns.timeOfDay = times.data();
  columns.price = prices.data();
  columns.volume = volumes.data();
  const auto r = KUtil::BuildSecBars(columns, calendar, sessions, {freq, fill});
  const auto& s = r.summary;
  FUZZ_CHECK(s.used + s.outsideSessions + s.nonTradingDay + s.tradeDateMismatch + s.invalidTime == count);
  // The marker, or any other value that is no date or time, is an invalid time.
  std::size_t invalid = 0;
  std::size_t outOfOrder = 0;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  std::vector<std::uint32_t> found(count);
  KUtil::FindTradingDays(calendar, sessions, count, dates.data(), times.data(), found.data());
  std::size_t onADay = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto moment = KUtil::detail::MomentOf(dates[i], times[i]);
    onADay += found[i] != KUtil::InvalidValue;
    if (!moment) {
      ++invalid;
      FUZZ_CHECK(found[i] == KUtil::InvalidValue);
      continue;
    }
    outOfOrder += *moment < last;
    last = *moment;
  }
  FUZZ_CHECK(s.invalidTime == invalid);
  FUZZ_CHECK(s.outOfOrder == outOfOrder);
  FUZZ_CHECK(s.used == onADay);
  // Fill bars lie between real bars: the first and the last bar are real,
  // and without a tick used there is no bar.
  if (r.bars.empty()) {
    FUZZ_CHECK(s.used == 0);
  } else {
    FUZZ_CHECK(r.bars.front().flags == KUtil::RealBarFlag && r.bars.back().flags == KUtil::RealBarFlag);
  }
  if (!fill) FUZZ_CHECK(r.bars.size() <= s.used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x80u) {
    CheckTicks(data + 1, size - 1);
    return 0;
  }
  // The first byte picks the text; the rest is the text itself.
  const std::string text(data + 1, data + size);
  if (data[0] % 2 == 0) {
    CheckTemplateText(text);
  } else {
    CheckCalendarText(text);
  }
  return 0;
}
