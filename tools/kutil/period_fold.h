// Day bars folded into week, month, quarter, half-year or year bars in one
// pass, by the library's Merge.
#ifndef KUTIL_TOOL_PERIOD_FOLD_H
#define KUTIL_TOOL_PERIOD_FOLD_H

#include <optional>
#include <vector>

#include "voKUtil/KUtil.h"

namespace kutil {

// Merge folds a new day bar into the last bar of a stored series, or appends
// the bar of a new period, and passes every earlier bar through untouched.
// So the stored series handed to Merge here holds only the open period bar:
// each day costs one bar's copy instead of the whole history's, and the bars
// are those that merging every day into the full series would give.
class PeriodFolder {
 public:
  explicit PeriodFolder(FrequencyType freq) : freq_(freq) {}

  // Merges one day bar; returns the period bar that it closed, if any.
  std::optional<day_K> Add(const day_K& day);
  // The period bar still open, if any.
  std::optional<day_K> Current() const;

 private:
  FrequencyType freq_;
  std::vector<day_K> open_;  // empty, or the open period bar
};

}  // namespace kutil

#endif  // KUTIL_TOOL_PERIOD_FOLD_H
