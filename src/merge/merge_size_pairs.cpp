// Length and firstChanged of a merge, forecast from the list lengths and a
// few dates without building anything.
#include "voKUtil/Merge.h"

#include "merge/merge_rules.h"

namespace KUtil {

std::pair<std::size_t, std::size_t> MergeSize2(
    FrequencyType freq, const std::vector<std::shared_ptr<const day_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const day_K>>& newBars,
    std::uint32_t rtkDate) {
  const std::size_t n = stored.size();
  const std::size_t m = newBars.size();
  if (IsDBIncludeRTK(dbDate, rtkDate)) return {n, n};
  // Every new bar counts as folded, or as appended, with the first one; a null
  // first bar reads as the empty bar, which counts like any other.
  const day_K* first = nullptr;
  if (m > 0) first = newBars.front() != nullptr ? newBars.front().get() : &detail::kEmptyDayBar;
  switch (detail::PlanPeriodMerge(freq, stored, dbDate, first, rtkDate)) {
    case detail::PeriodStep::kTakeNew: return {m, 0};
    case detail::PeriodStep::kFold: return {n, n - 1};
    case detail::PeriodStep::kAppend: return {n + m, n};
    case detail::PeriodStep::kKeep: break;
  }
  return {n, n};
}

std::pair<std::size_t, std::size_t> MergeSize2(
    FrequencyType, const std::vector<std::shared_ptr<const sec_K>>& stored, std::uint32_t dbDate,
    const std::vector<std::shared_ptr<const sec_K>>& newBars, std::uint32_t rtkDate) {
  const std::size_t n = stored.size();
  if (IsDBIncludeRTK(dbDate, rtkDate)) return {n, n};
  return {n + newBars.size(), n};
}

}  // namespace KUtil
