// GetSecTradeTime at one-second slots over a day with a night session.
#include <mutex>

#include "data.h"
#include "suite.h"
#include "voFreq/Freq.h"
#include "voKUtil/Sessions.h"

namespace bench {
namespace {

// 21:00 to 02:30 over midnight, then 09:00-10:15, 10:30-11:30, 13:30-15:00:
// 33 300 one-second slots.
constexpr std::uint32_t kTradeDate = 20240311, kFirstDate = 20240308, kResumeDate = 20240311;
const std::vector<std::int32_t> kCodes{21002400, 230, 9001015, 10301130, 13301500};
constexpr std::size_t kSlots = 19800 + 4500 + 3600 + 5400;

std::uint32_t Seconds(std::uint32_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

// The least work of the slot grid: the sessions, then a running count of
// seconds per session turned into hhmmss once per slot boundary; the slot
// that reaches midnight inside a session ends at 000000 of the next date.
Slots LimitSlots(FrequencyType freq) {
  const auto sessions = KUtil::GetTradeTime(kTradeDate, kFirstDate, kResumeDate, kCodes);
  const std::uint32_t n = Freq::ConvertSec(freq);
  std::size_t count = 0;
  for (const auto& [start, end] : sessions) {
    const std::uint32_t length = Seconds(end.timeOfDay) +
                                 (end.calendarDate != start.calendarDate ? 86400u : 0u) -
                                 Seconds(start.timeOfDay);
    count += (length + n - 1) / n;
  }
  Slots out;
  out.reserve(count);
  for (const auto& session : sessions) {
    const sec_time& start = session.first;
    const sec_time& end = session.second;
    if (!(start < end)) continue;
    const bool overMidnight = end.calendarDate != start.calendarDate;
    const std::uint32_t last = Seconds(end.timeOfDay) + (overMidnight ? 86400u : 0u);
    const auto at = [&](std::uint32_t t) {
      if (overMidnight && t >= 86400) return sec_time{kTradeDate, end.calendarDate, Hhmmss(t - 86400)};
      return sec_time{kTradeDate, start.calendarDate, Hhmmss(t)};
    };
    for (std::uint32_t t = Seconds(start.timeOfDay); t < last;) {
      const std::uint32_t next = t + n < last ? t + n : last;
      out.push_back({at(t), at(next)});
      t = next;
    }
  }
  return out;
}

bool SameSlots(const Slots& a, const Slots& b) {
  if (a.size() != b.size()) return false;
  const auto same = [](const sec_time& x, const sec_time& y) {
    return x.tradeDate == y.tradeDate && x.calendarDate == y.calendarDate && x.timeOfDay == y.timeOfDay;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i].first, b[i].first) || !same(a[i].second, b[i].second)) return false;
  }
  return true;
}

void Register() {
  Pair(
      "GetSecTradeTime/1s_night_session", kSlots,
      [] {
        static std::once_flag checked;
        std::call_once(checked, [] {
          const Slots lib =
              KUtil::GetSecTradeTime(FreqSec1, kTradeDate, kFirstDate, kResumeDate, kCodes);
          if (lib.size() != kSlots || !SameSlots(lib, LimitSlots(FreqSec1))) {
            Disagree("GetSecTradeTime");
          }
          // The hand-made one-minute grid of the merge and peer cases is the
          // library's grid of a 00:00 to 24:00 session.
          if (!SameSlots(KUtil::GetSecTradeTime(FreqMin1, 20240315, 20240315, 20240315, {2400}),
                         DaySlots(20240315, 60))) {
            Disagree("GetSecTradeTime over 00:00 to 24:00");
          }
        });
        return [] {
          benchmark::DoNotOptimize(
              KUtil::GetSecTradeTime(FreqSec1, kTradeDate, kFirstDate, kResumeDate, kCodes));
        };
      },
      [] { return [] { benchmark::DoNotOptimize(LimitSlots(FreqSec1)); }; });
}

Registration registration{Register};

}  // namespace
}  // namespace bench
