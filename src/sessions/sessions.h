// Internal declarations of the trading-session subsystem.
#ifndef VOKUTIL_SRC_SESSIONS_SESSIONS_H
#define VOKUTIL_SRC_SESSIONS_SESSIONS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "records/day_number.h"
#include "voFreq/Freq.h"
#include "voKUtil/Records.h"

namespace KUtil::detail {

inline constexpr std::uint32_t kSecondsPerDay = 86400u;

// Seconds since the start of the day of an hhmmss time; hh <= 429496, so
// hh * 3600 fits.
constexpr std::uint32_t SecondOfDay(std::uint32_t hhmmss) {
  return hhmmss / 10000u * 3600u + hhmmss / 100u % 100u * 60u + hhmmss % 100u;
}

// `from` moved on by `seconds`, clamped at `limit`. The date moves to the
// next calendar date only while it is before `limit`'s date; otherwise the
// time of day may reach 240000 or beyond (hour 24 and more). All arithmetic
// is unsigned 32-bit and wraps by definition for absurd inputs; the caller
// must not rely on progress there.
//   AdvanceTime((T,F,233000), 1800, (T,NextDate(F),23000)) == (T,NextDate(F),0)
//   AdvanceTime((T,F,233000), 1800, (T,F,240000))          == (T,F,240000)
inline sec_time AdvanceTime(const sec_time& from, std::uint32_t seconds, const sec_time& limit) {
  std::uint32_t s = SecondOfDay(from.timeOfDay) + seconds;  // may wrap
  std::uint32_t date = from.calendarDate;
  if (s >= kSecondsPerDay && from.calendarDate < limit.calendarDate) {
    date = static_cast<std::uint32_t>(NextDate(from.calendarDate));
    s %= kSecondsPerDay;
  }
  // s / 3600 may exceed 429496: the product is taken wide and truncated.
  const auto hours = static_cast<std::uint32_t>(std::uint64_t{s / 3600u} * 10000u);
  const sec_time result{from.tradeDate, date, hours + ((s / 60u) % 60u) * 100u + s % 60u};
  return limit < result ? limit : result;
}

// The bar slots of `freq` over dated sessions: GetSecTradeTime's walk, for
// callers that dated the sessions themselves. Empty for a frequency without
// a length in seconds.
std::vector<std::pair<sec_time, sec_time>> CutSlots(
    FrequencyType freq, const std::vector<std::pair<sec_time, sec_time>>& sessions);
// Throws unless `seconds` is 0 (no length of its own) or 1 to a day.
inline void CheckSlotSeconds(std::uint32_t seconds) {
  if (seconds > 86400) {
    throw std::invalid_argument("slot length: " + std::to_string(seconds) +
                                " seconds is more than a day (86400)");
  }
}

// The slots' length: `seconds` when given, else the frequency's own.
inline std::uint32_t SlotLength(FrequencyType freq, std::uint32_t seconds) {
  return seconds != 0 ? seconds : Freq::ConvertSec(freq);
}

// The same walk with slots of `length` seconds (empty for 0).
std::vector<std::pair<sec_time, sec_time>> CutSlotsOf(
    std::uint32_t length, const std::vector<std::pair<sec_time, sec_time>>& sessions);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_SESSIONS_SESSIONS_H
