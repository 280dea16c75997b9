// Daily value series (day_TA, day_SPJ): one new record folded into the last
// record's period by replacing or adding its value, or appended.
#include "voKUtil/Merge.h"

#include "merge/merge_core.h"
#include "records/bar_rules.h"

namespace KUtil {

namespace {

using detail::kFoldAdd;
using detail::kFoldReplace;

// Changes the value alone: the date of `last` stays, so the record keeps its place in the series.
// With 5 stored and 3 new, replacing gives 3 and adding gives 8; under another mode nothing
// changes.
void FoldValue(day_TA& last, const day_TA& next, std::int16_t foldMode) {
  if (foldMode == kFoldReplace) last.value = next.value;
  if (foldMode == kFoldAdd) last.value += next.value;
}

void FoldValue(day_SPJ& last, const day_SPJ& next, std::int16_t foldMode) {
  if (foldMode == kFoldReplace) {
    last.value = next.value;
    // The text travels with the value it came with, so a replaced record never pairs the new value
    // with the old text.
    last.text = next.text;
  }
  if (foldMode == kFoldAdd) last.value += next.value;  // the stored text stays
}

// Plans first, then lets RunPeriodMerge build the result from that plan. The second member of the
// result is the index of the first changed record: with 3 stored records a fold gives 2, an append
// or a skipped merge gives 3.
template <typename Record>
std::pair<std::vector<Record>, std::size_t> MergeDailyValue(FrequencyType freq,
                                                            const std::vector<Record>& stored,
                                                            std::uint32_t dbDate,
                                                            std::int16_t foldMode,
                                                            const Record& newBar,
                                                            std::uint32_t rtkDate) {
  // `&newBar` is never null, so kKeep can come only from the skip test here. An empty `stored`
  // yields kTakeNew before that test, and the record then enters with its own date, whatever
  // foldMode is.
  detail::PeriodStep step = detail::PlanPeriodMerge(freq, stored, dbDate, &newBar, rtkDate);
  // A fold mode that neither replaces nor adds leaves the series as it is and
  // says so with firstChanged = the marker.
  const bool noFold =
      step == detail::PeriodStep::kFold && foldMode != kFoldReplace && foldMode != kFoldAdd;
  if (noFold) step = detail::PeriodStep::kKeep;
  // The lambda runs only for kFold and changes the list's own copy, so `stored` stays as it was.
  auto merged = detail::RunPeriodMerge<detail::PlainList<Record>>(
      step, freq, stored, &newBar, 1,
      [&newBar, foldMode](Record& last) { FoldValue(last, newBar, foldMode); });
  // Has to follow the run, which reports n for kKeep; the marker tells an unapplied fold mode from
  // a merge the skip test held back.
  if (noFold) merged.second = InvalidValue;
  return merged;
}

// Runs the same plan as MergeDailyValue but copies no record: 3 stored records give 4 for an
// append and 3 otherwise, an empty series gives 1.
template <typename Record>
std::uint32_t DailyValueLength(FrequencyType freq, const std::vector<Record>& stored,
                               std::uint32_t dbDate, const Record& newBar, std::uint32_t rtkDate) {
  // Whatever foldMode is, a fold keeps the length.
  const auto step = detail::PlanPeriodMerge(freq, stored, dbDate, &newBar, rtkDate);
  return static_cast<std::uint32_t>(detail::PeriodMergeLength(step, stored.size(), 1));
}

}  // namespace

std::pair<std::vector<day_TA>, std::size_t> Merge(FrequencyType freq,
                                                  const std::vector<day_TA>& stored,
                                                  std::uint32_t dbDate, std::int16_t foldMode,
                                                  const day_TA& newBar, std::uint32_t rtkDate) {
  return MergeDailyValue(freq, stored, dbDate, foldMode, newBar, rtkDate);
}

std::pair<std::vector<day_SPJ>, std::size_t> Merge(FrequencyType freq,
                                                   const std::vector<day_SPJ>& stored,
                                                   std::uint32_t dbDate, std::int16_t foldMode,
                                                   const day_SPJ& newBar, std::uint32_t rtkDate) {
  return MergeDailyValue(freq, stored, dbDate, foldMode, newBar, rtkDate);
}

std::uint32_t MergeSize(FrequencyType freq, const std::vector<day_TA>& stored,
                        std::uint32_t dbDate, std::int16_t, const day_TA& newBar,
                        std::uint32_t rtkDate) {
  return DailyValueLength(freq, stored, dbDate, newBar, rtkDate);
}

std::uint32_t MergeSize(FrequencyType freq, const std::vector<day_SPJ>& stored,
                        std::uint32_t dbDate, std::int16_t, const day_SPJ& newBar,
                        std::uint32_t rtkDate) {
  return DailyValueLength(freq, stored, dbDate, newBar, rtkDate);
}

}  // namespace KUtil
