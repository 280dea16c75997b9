// Day bars folded into the bars of their weeks, months, quarters,
// half-years or years, one day at a time, by Merge.
#include <stdexcept>
#include <string>

#include "voKUtil/Calendar.h"
#include "voKUtil/Merge.h"

namespace KUtil {

std::pair<day_K, bool> FoldDayIntoPeriod(FrequencyType freq, day_K& open, const day_K& day) {
  if (!Freq::IsWeek(freq) && !Freq::IsMonth(freq) && !Freq::IsQuarter(freq) &&
      !Freq::IsHalfYear(freq) && !Freq::IsYear(freq)) {
    throw std::invalid_argument("frequency: " + std::to_string(static_cast<int>(freq)) +
                                " is not a period of a week to a year");
  }
  // Merge folds a day into the last bar of a stored series, or appends the
  // bar of a new period, and passes the earlier bars through: so the stored
  // series handed to it holds only the open period bar. dbDate 0 is no date,
  // so the merge's skip test never holds.
  std::vector<day_K> stored;
  if (open.date != InvalidValue) stored.push_back(open);
  auto merged = Merge(freq, stored, 0u, day, day.date).first;
  if (merged.size() == 2) {
    const day_K closed = merged[0];
    open = merged[1];
    return {closed, true};
  }
  open = merged.empty() ? day_K{} : merged.front();
  return {day_K{}, false};
}

std::vector<day_K> FoldPeriods(FrequencyType freq, const std::vector<day_K>& days) {
  std::vector<day_K> periods;
  day_K open;
  for (const day_K& day : days) {
    if (auto [closed, done] = FoldDayIntoPeriod(freq, open, day); done) periods.push_back(closed);
  }
  if (open.date != InvalidValue) periods.push_back(open);
  return periods;
}

}  // namespace KUtil
