// GetTradeTime and GetSecTradeTime over arbitrary session codes, dates and
// frequencies. The sessions must be those the codes describe, joined over
// midnight; the slots of each session must start at its start, follow on one
// another without gap, each but the last span exactly one bar length, and the
// last end at the session's end.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "records/day_number.h"
#include "voKUtil/Sessions.h"

namespace {

using Interval = std::pair<sec_time, sec_time>;

// Up to 8 codes: enough to chain sessions over several days, few enough to
// keep the slot list of a one-second frequency within memory.
constexpr std::size_t kMaxCodes = 8;

// A session code. At bar lengths under a minute the sessions stay within an
// hour or so (the slot walk is the same at any bar length, and a whole day
// of one-second slots would slow the fuzzer a hundredfold); at longer ones a
// code may be any 32-bit value or a full day.
std::int32_t PickCode(FuzzedDataProvider& in, bool shortSessions) {
  const auto hhmm = [&in] {
    return in.ConsumeIntegralInRange<std::int32_t>(0, 24) * 100 +
           in.ConsumeIntegralInRange<std::int32_t>(0, 59);
  };
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      if (!shortSessions) return in.ConsumeIntegral<std::int32_t>();
      [[fallthrough]];
    case 1: {  // the halves of a session that runs over midnight
      const std::int32_t hours =
          shortSessions ? 23 : in.ConsumeIntegralInRange<std::int32_t>(0, 23);
      const std::int32_t minutes =
          in.ConsumeIntegralInRange<std::int32_t>(shortSessions ? 30 : 0, 59);
      return in.ConsumeBool()
                 ? (hours * 100 + minutes) * 10000 + 2400
                 : in.ConsumeIntegralInRange<std::int32_t>(0, shortSessions ? 59 : 2400);
    }
    default: {
      const std::int32_t start = hhmm();
      if (!shortSessions) return start * 10000 + hhmm();
      // Up to an hour on, minutes carried into the hours (2350 + 30 is 2420).
      const std::int32_t minutes = start % 100 + in.ConsumeIntegralInRange<std::int32_t>(0, 60);
      return start * 10000 + (start / 100 + minutes / 60) * 100 + minutes % 60;
    }
  }
}

// The sessions the codes describe, as the rules of the session list state
// them: each positive code is one session; a session that starts before the
// previous one ended moves one calendar day on; a later one that does not
// takes resumeDate once the date has left firstDate; a session ending at
// 240000 and one starting at 000000 join.
std::vector<Interval> ExpectedSessions(std::uint32_t tradeDate, std::uint32_t firstDate,
                                       std::uint32_t resumeDate,
                                       const std::vector<std::int32_t>& codes) {
  std::vector<Interval> produced;
  if (tradeDate == KUtil::InvalidValue) return produced;
  std::uint32_t date = firstDate;
  for (std::int32_t code : codes) {
    if (code <= 0) continue;
    const auto start = static_cast<std::uint32_t>(code / 10000) * 100;
    const auto end = static_cast<std::uint32_t>(code % 10000) * 100;
    if (!produced.empty()) {
      if (start < produced.back().second.timeOfDay) {
        date = static_cast<std::uint32_t>(KUtil::detail::NextDate(date));
      } else if (date != firstDate) {
        date = resumeDate;
      }
    }
    produced.push_back({{tradeDate, date, start}, {tradeDate, date, end}});
  }
  std::vector<Interval> joined;
  for (std::size_t i = 0; i < produced.size(); ++i) {
    if (i > 0 && produced[i - 1].second.timeOfDay == produced[i].first.timeOfDay + 240000) {
      joined.back().second = produced[i].second;
    } else {
      joined.push_back(produced[i]);
    }
  }
  return joined;
}

// Seconds of a time of day, hours, minutes and seconds taken as written.
std::uint64_t Seconds(std::uint32_t timeOfDay) {
  return std::uint64_t{timeOfDay / 10000} * 3600 + (timeOfDay / 100 % 100) * 60 + timeOfDay % 100;
}

// The length of a slot that was not cut at its session's end: on the same
// date, or on the next one after a walk past midnight, where the seconds
// start again from 0 (a time of day beyond 24 hours drops its whole days).
bool SpansOneBar(const Interval& slot, std::uint32_t barSeconds) {
  const std::uint64_t from = Seconds(slot.first.timeOfDay);
  const std::uint64_t to = Seconds(slot.second.timeOfDay);
  const std::uint64_t end = from + barSeconds;
  if (slot.second.calendarDate == slot.first.calendarDate && to == end) return true;
  return end >= 86400 && to == end % 86400 &&
         slot.second.calendarDate ==
             static_cast<std::uint32_t>(KUtil::detail::NextDate(slot.first.calendarDate));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const FrequencyType freq = fuzzsupport::PickFrequency(in);
  const std::uint32_t tradeDate = fuzzsupport::PickDate(in);
  const std::uint32_t firstDate = fuzzsupport::PickDate(in);
  const std::uint32_t resumeDate = fuzzsupport::PickDate(in);
  std::vector<std::int32_t> codes(in.ConsumeIntegralInRange<std::size_t>(0, kMaxCodes));
  const bool shortSessions = Freq::ConvertSec(freq) != 0 && Freq::ConvertSec(freq) < 60;
  for (auto& code : codes) code = PickCode(in, shortSessions);

  const auto sessions = KUtil::GetTradeTime(tradeDate, firstDate, resumeDate, codes);
  const auto expected = ExpectedSessions(tradeDate, firstDate, resumeDate, codes);
  FUZZ_CHECK(sessions.size() == expected.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    FUZZ_CHECK(fuzzsupport::SameTime(sessions[i].first, expected[i].first));
    FUZZ_CHECK(fuzzsupport::SameTime(sessions[i].second, expected[i].second));
  }

  const auto slots = KUtil::GetSecTradeTime(freq, tradeDate, firstDate, resumeDate, codes);
  const std::uint32_t barSeconds = Freq::ConvertSec(freq);
  if (barSeconds == 0) {
    FUZZ_CHECK(slots.empty());
    return 0;
  }
  std::size_t next = 0;  // the first slot of the session in hand
  for (const Interval& session : sessions) {
    if (!(session.first < session.second)) continue;
    FUZZ_CHECK(next < slots.size());
    FUZZ_CHECK(fuzzsupport::SameTime(slots[next].first, session.first));
    for (;;) {
      const Interval& slot = slots[next++];
      FUZZ_CHECK(slot.first < slot.second);
      FUZZ_CHECK(slot.second.tradeDate == tradeDate);
      FUZZ_CHECK(!(session.second < slot.second));
      if (!(slot.second < session.second)) break;  // the session's last slot
      FUZZ_CHECK(SpansOneBar(slot, barSeconds));
      FUZZ_CHECK(next < slots.size());
      FUZZ_CHECK(fuzzsupport::SameTime(slots[next].first, slot.second));
    }
  }
  FUZZ_CHECK(next == slots.size());
  return 0;
}
