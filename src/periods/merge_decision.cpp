/*
 * Decides from dates alone whether new data still needs merging and whether it joins the last
 * stored period or opens another; the skip test comes before the period test.
 */
#include "voKUtil/Calendar.h"
#include "voKUtil/Validity.h"

#include "records/bar_rules.h"

namespace KUtil {

bool IsDBIncludeRTK(std::uint32_t dbDate, std::uint32_t rtkDate) {
  // Equal dates count as included, while an invalid date on either side makes the test false, so
  // nothing is skipped.
  return IsDateValid(dbDate) && IsDateValid(rtkDate) && dbDate >= rtkDate;
}

std::pair<day_K, bool> GetDBPartOfRTK(FrequencyType freq, const std::vector<day_K>& stored,
                                      std::uint32_t dbDate, std::uint32_t rtkDate) {
  if (stored.empty() || IsDBIncludeRTK(dbDate, rtkDate)) return {day_K{}, false};
  if (IsSameWMQHY(freq, stored.back().date, rtkDate)) return {stored.back(), true};
  return {day_K{}, false};
}

MergeActionType MergeAction(FrequencyType freq, std::uint32_t lastDate, std::uint32_t dbDate,
                            std::int16_t foldMode, std::uint32_t newDate,
                            std::uint32_t rtkDate) {
  if (!IsDateValid(newDate)) return MergeActionNone;
  if (!IsDateValid(lastDate)) return MergeActionAppend;  // no last record yet
  // Tested after the missing last record, so a first record is appended even when dbDate already
  // covers rtkDate.
  if (IsDBIncludeRTK(dbDate, rtkDate)) return MergeActionNone;
  if (IsSameWMQHY(freq, lastDate, newDate)) {
    if (foldMode == detail::kFoldReplace) return MergeActionReplace;
    if (foldMode == detail::kFoldAdd) return MergeActionAdd;
    return MergeActionNone;
  }
  return MergeActionAppend;
}

}  // namespace KUtil
