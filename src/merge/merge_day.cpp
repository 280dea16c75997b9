// Day-bar merges: one new bar into shared or value day bars, and the value
// merge of a vector of new bars.
#include "voKUtil/Merge.h"

#include "merge/merge_core.h"

namespace KUtil {

namespace {

using SharedDayBars = std::vector<std::shared_ptr<const day_K>>;

// The bar to merge: none for an empty bar, and a null pointer counts as one.
const day_K* BarToMerge(const day_K& bar) {
  return detail::IsEmptyBar(bar) ? nullptr : &bar;
}
const day_K* BarToMerge(const std::shared_ptr<const day_K>& bar) {
  return bar != nullptr ? BarToMerge(*bar) : nullptr;
}

// Plan of the merge of a vector of new bars: all of them into an empty stored
// series, else only the first, without the empty-bar test.
detail::PeriodStep PlanFirstOfBars(FrequencyType freq, const std::vector<day_K>& stored,
                                   std::uint32_t dbDate, const std::vector<day_K>& newBars,
                                   std::uint32_t rtkDate) {
  return detail::PlanPeriodMerge(freq, stored, dbDate, newBars.empty() ? nullptr : newBars.data(),
                                 rtkDate);
}

}  // namespace

std::pair<SharedDayBars, std::size_t> Merge(FrequencyType freq, const SharedDayBars& stored,
                                            std::uint32_t dbDate,
                                            const std::shared_ptr<const day_K>& newBar,
                                            std::uint32_t rtkDate) {
  return detail::MergeDayBar<detail::LockedList<day_K>>(freq, stored, dbDate, BarToMerge(newBar),
                                                        rtkDate);
}

std::uint32_t MergeSize(FrequencyType freq, const SharedDayBars& stored, std::uint32_t dbDate,
                        const std::shared_ptr<const day_K>& newBar, std::uint32_t rtkDate) {
  const day_K* next = BarToMerge(newBar);
  const auto step = detail::PlanPeriodMerge(freq, stored, dbDate, next, rtkDate);
  return static_cast<std::uint32_t>(
      detail::PeriodMergeLength(step, stored.size(), next != nullptr ? 1 : 0));
}

std::pair<std::vector<day_K>, std::size_t> Merge(FrequencyType freq,
                                                 const std::vector<day_K>& stored,
                                                 std::uint32_t dbDate, const day_K& newBar,
                                                 std::uint32_t rtkDate) {
  return detail::MergeDayBar<detail::PlainList<day_K>>(freq, stored, dbDate, BarToMerge(newBar),
                                                       rtkDate);
}

std::pair<std::vector<day_K>, std::size_t> Merge(FrequencyType freq,
                                                 const std::vector<day_K>& stored,
                                                 std::uint32_t dbDate,
                                                 const std::vector<day_K>& newBars,
                                                 std::uint32_t rtkDate) {
  const auto step = PlanFirstOfBars(freq, stored, dbDate, newBars, rtkDate);
  return detail::RunPeriodMerge<detail::PlainList<day_K>>(
      step, freq, stored, newBars.data(), newBars.size(),
      [&newBars](day_K& last) { detail::FoldDayBar(last, newBars.front()); });
}

std::uint32_t MergeSize(FrequencyType freq, const std::vector<day_K>& stored,
                        std::uint32_t dbDate, const std::vector<day_K>& newBars,
                        std::uint32_t rtkDate) {
  const auto step = PlanFirstOfBars(freq, stored, dbDate, newBars, rtkDate);
  return static_cast<std::uint32_t>(
      detail::PeriodMergeLength(step, stored.size(), newBars.size()));
}

}  // namespace KUtil
