#include "period_fold.h"

namespace kutil {

std::optional<day_K> PeriodFolder::Add(const day_K& day) {
  // dbDate 0 is no date, so the merge's skip test never holds: no stored
  // part already covers a day of the file.
  auto merged = KUtil::Merge(freq_, open_, 0u, day, day.date).first;
  if (merged.size() == 2) {
    open_.assign(1, merged[1]);
    return merged[0];
  }
  open_ = std::move(merged);
  return std::nullopt;
}

std::optional<day_K> PeriodFolder::Current() const {
  if (open_.empty()) return std::nullopt;
  return open_.front();
}

}  // namespace kutil
