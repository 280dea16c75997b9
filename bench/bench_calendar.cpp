// IsSameWMQHY at a week frequency, per call, over pairs of real dates.
#include <mutex>

#include "data.h"
#include "suite.h"
#include "voFreq/Freq.h"
#include "voKUtil/Calendar.h"

namespace bench {
namespace {

constexpr std::size_t kPairs = 1024;

// Date pairs a few days apart, so about half of them share a week.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& DatePairs() {
  static const auto pairs = [] {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::size_t i = 0; i < kPairs; ++i) {
      const std::uint32_t a = AddDays(20000101, static_cast<int>(Mix(300, i) % 11000));
      out.push_back({a, AddDays(a, static_cast<int>(Mix(301, i) % 9))});
    }
    return out;
  }();
  return pairs;
}

// Days since 1970-01-01 of a real date of the years 100 to 9999 (the civil
// algorithm of Howard Hinnant's date library), or false.
bool DaysOf(std::uint32_t date, std::int32_t& days) {
  const std::int32_t y0 = static_cast<std::int32_t>(date / 10000);
  const std::uint32_t m = date / 100 % 100, d = date % 100;
  if (y0 < 100 || y0 > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y0 % 4 == 0 && y0 % 100 != 0) || y0 % 400 == 0;
  static constexpr std::uint8_t kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kLength[m - 1] + (m == 2 && leap ? 1u : 0u)) return false;
  const std::int32_t y = y0 - (m <= 2);
  const std::int32_t era = y / 400;  // y > 0 here
  const std::uint32_t yoe = static_cast<std::uint32_t>(y - era * 400);
  const std::uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  days = era * 146097 + static_cast<std::int32_t>(doe) - 719468;
  return true;
}

// The least work of the week answer: ask voFreq once, turn both dates into
// day numbers with the validity test, and compare their Sunday-to-Saturday
// week numbers (1970-01-01 is a Thursday; days are positive from year 100
// on only after the shift, so floor division is spelled out).
bool LimitSameWeek(FrequencyType freq, std::uint32_t a, std::uint32_t b) {
  if (!Freq::IsWeek(freq)) return false;
  std::int32_t da = 0, db = 0;
  if (!DaysOf(a, da) || !DaysOf(b, db)) return false;
  const auto week = [](std::int32_t days) {
    const std::int32_t shifted = days + 4;  // Sunday 1969-12-28 starts week 0
    return shifted >= 0 ? shifted / 7 : (shifted - 6) / 7;
  };
  return week(da) == week(db);
}

void Register() {
  Pair(
      "IsSameWMQHY/week/per_call", kPairs,
      [] {
        static std::once_flag checked;
        std::call_once(checked, [] {
          for (const auto& [a, b] : DatePairs()) {
            if (KUtil::IsSameWMQHY(FreqWeek, a, b) != LimitSameWeek(FreqWeek, a, b)) {
              Disagree("IsSameWMQHY");
            }
          }
        });
        return [&pairs = DatePairs()] {
          for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(KUtil::IsSameWMQHY(FreqWeek, a, b));
        };
      },
      [] {
        return [&pairs = DatePairs()] {
          for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(LimitSameWeek(FreqWeek, a, b));
        };
      });
}

Registration registration{Register};

}  // namespace
}  // namespace bench
