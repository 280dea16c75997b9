#include "voKUtil/Sessions.h"

#include "records/sec_time_order.h"
#include "sessions/sessions.h"

namespace KUtil {

namespace {

// Start and end time of day of a positive session code; seconds are 00.
constexpr std::uint32_t StartOf(std::int32_t code) {
  return static_cast<std::uint32_t>(code / 10000) * 100u;
}
constexpr std::uint32_t EndOf(std::int32_t code) {
  return static_cast<std::uint32_t>(code % 10000) * 100u;
}

// About how many slots of `length` seconds the sessions hold, to size the
// slot list once: each session's span, over midnight when its end lies on
// another date, cut into whole slots. Only a capacity: odd sessions count
// no more than two days of slots, and a wrong hint merely reallocates.
std::size_t SlotCountHint(const std::vector<std::pair<sec_time, sec_time>>& sessions,
                          std::uint32_t length) {
  std::size_t count = 0;
  for (const auto& [start, end] : sessions) {
    const std::uint64_t from = detail::SecondOfDay(start.timeOfDay);
    const std::uint64_t to = detail::SecondOfDay(end.timeOfDay) +
                             (end.calendarDate != start.calendarDate ? detail::kSecondsPerDay : 0u);
    if (to <= from || to - from > 2u * detail::kSecondsPerDay) continue;
    count += static_cast<std::size_t>((to - from + length - 1) / length);
  }
  return count;
}

// Field by field, without the 24:00 rule of operator==.
constexpr bool SameFields(const sec_time& a, const sec_time& b) {
  return a.tradeDate == b.tradeDate && a.calendarDate == b.calendarDate &&
         a.timeOfDay == b.timeOfDay;
}

}  // namespace

std::vector<std::pair<sec_time, sec_time>> GetTradeTime(std::uint32_t tradeDate,
                                                         std::uint32_t firstDate,
                                                         std::uint32_t resumeDate,
                                                         const std::vector<std::int32_t>& sessionCodes) {
  std::vector<std::pair<sec_time, sec_time>> sessions;
  if (tradeDate == InvalidValue || sessionCodes.empty()) return sessions;

  std::uint32_t date = firstDate;
  bool produced = false;
  std::uint32_t previousEnd = 0;  // end time of day of the session produced before
  for (const std::int32_t code : sessionCodes) {
    if (code <= 0) continue;
    const std::uint32_t start = StartOf(code);
    const std::uint32_t end = EndOf(code);
    if (produced) {
      if (start < previousEnd) {
        date = static_cast<std::uint32_t>(detail::NextDate(date));  // begins after midnight
      } else if (date != firstDate) {
        date = resumeDate;
      }
    }
    const sec_time startTime{tradeDate, date, start};
    const sec_time endTime{tradeDate, date, end};
    // A session that starts at 000000 right after one that ended at 240000
    // continues it over midnight: extend the interval instead of adding one.
    if (produced && previousEnd == start + EndOfDay) {
      sessions.back().second = endTime;
    } else {
      sessions.emplace_back(startTime, endTime);
    }
    produced = true;
    previousEnd = end;
  }
  return sessions;
}

namespace detail {

std::vector<std::pair<sec_time, sec_time>> CutSlots(
    FrequencyType freq, const std::vector<std::pair<sec_time, sec_time>>& sessions) {
  return CutSlotsOf(Freq::ConvertSec(freq), sessions);
}

std::vector<std::pair<sec_time, sec_time>> CutSlotsOf(
    std::uint32_t length, const std::vector<std::pair<sec_time, sec_time>>& sessions) {
  std::vector<std::pair<sec_time, sec_time>> slots;
  if (length == 0) return slots;  // no bar length in seconds: no slot grid
  slots.reserve(SlotCountHint(sessions, length));
  for (const auto& [start, end] : sessions) {
    sec_time cur = start;
    while (Earlier(cur, end)) {
      const sec_time next = AdvanceTime(cur, length, end);
      // Only wrapped arithmetic on absurd times can fail to move forward;
      // the walk stops there rather than loop or emit a backward slot. A
      // whole-day step from 240000 reaches 000000 of the next date: the same
      // moment, but the walk has moved and goes on from there.
      if (Earlier(next, cur) || SameFields(next, cur)) break;
      slots.emplace_back(cur, next);
      cur = next;
    }
  }
  return slots;
}

}  // namespace detail

std::vector<std::pair<sec_time, sec_time>> GetSecTradeTime(FrequencyType freq,
                                                            std::uint32_t tradeDate,
                                                            std::uint32_t firstDate,
                                                            std::uint32_t resumeDate,
                                                            const std::vector<std::int32_t>& sessionCodes) {
  return detail::CutSlots(freq, GetTradeTime(tradeDate, firstDate, resumeDate, sessionCodes));
}

}  // namespace KUtil
