// The two texts a user writes, a session template and a calendar file, read
// from arbitrary bytes. Either parser must refuse a text with
// std::invalid_argument and nothing else, or return a value its own check
// accepts. A template must read back from its formatted text as the same
// template, and a calendar's days must answer the queries consistently: the
// next trading day after a date trades, and the previous one of that is at or
// before the date.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.h"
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
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t date = probes[i];
    const std::uint32_t next = KUtil::NextTradingDay(calendar, date);
    if (next == KUtil::InvalidValue) continue;
    FUZZ_CHECK(next > date && KUtil::IsTradingDay(calendar, next));
    const std::uint32_t back = KUtil::PreviousTradingDay(calendar, next);
    FUZZ_CHECK(back == KUtil::InvalidValue || back <= date);
    // Every trading day's dated sessions hold moments that map back to a
    // trading day (touching sessions may hand a boundary to the later day).
    for (const auto& [start, end] : KUtil::GetTradingDaySessions(calendar, sessions, next)) {
      FUZZ_CHECK(start.tradeDate == next);
      const std::uint32_t day = KUtil::FindTradingDay(calendar, sessions, start.calendarDate, start.timeOfDay);
      FUZZ_CHECK(day != KUtil::InvalidValue);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the text; the rest is the text itself.
  const std::string text(data + 1, data + size);
  if (data[0] % 2 == 0) {
    CheckTemplateText(text);
  } else {
    CheckCalendarText(text);
  }
  return 0;
}
