// Windows of merged shared series: a slice of the stored bars, then the new
// data that falls into the window.
#include <algorithm>
#include <span>
#include <stdexcept>

#include "voKUtil/Merge.h"

#include "merge/merge_core.h"

namespace KUtil {

namespace {

template <typename T>
using Shared = std::vector<std::shared_ptr<const T>>;

struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// [start, end) clamped to [0, count). The arithmetic is 64-bit, so extreme
// int bounds clamp instead of overflowing. A clamped end before the clamped
// start is a reversed window.
Slice ClampWindow(std::int64_t start, std::int64_t end, std::int64_t count) {
  const std::int64_t lo = std::max<std::int64_t>(start, 0);
  const std::int64_t hi = std::min<std::int64_t>(end, count);
  if (hi < lo) throw std::length_error("MergePartial: the window ends before it starts");
  return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

// The part of the window that `stored` fills; empty when the window starts
// at or after its end.
template <typename T>
Slice StoredSlice(const Shared<T>& stored, int windowStart, int windowEnd) {
  const auto n = static_cast<std::int64_t>(stored.size());
  if (n > 0 && windowStart < n) return ClampWindow(windowStart, windowEnd, n);
  return {};
}

template <typename T>
void AppendSlice(Shared<T>& window, const Shared<T>& from, Slice slice) {
  window.insert(window.end(), from.begin() + static_cast<std::ptrdiff_t>(slice.begin),
                from.begin() + static_cast<std::ptrdiff_t>(slice.end));
}

}  // namespace

std::pair<Shared<day_K>, std::size_t> MergePartial(FrequencyType freq,
                                                   const Shared<day_K>& stored,
                                                   std::uint32_t dbDate,
                                                   const Shared<day_K>& newBars,
                                                   std::uint32_t rtkDate, int windowStart,
                                                   int windowEnd) {
  const Slice slice = StoredSlice(stored, windowStart, windowEnd);
  // Only the first new bar is merged; a null one reads as the empty bar.
  const day_K& next =
      newBars.empty() || newBars.front() == nullptr ? detail::kEmptyDayBar : *newBars.front();
  const day_K* last = slice.size() > 0 ? stored[slice.end - 1].get() : nullptr;
  detail::PeriodStep step = detail::PeriodStep::kKeep;
  if (!newBars.empty()) step = detail::StepForNewRecord(freq, last, dbDate, next, rtkDate);
  if (step == detail::PeriodStep::kAppend && windowEnd <= static_cast<std::int64_t>(stored.size())) {
    step = detail::PeriodStep::kKeep;  // the period bar lies beyond the window
  }

  // The window's stored bars, then the fold or append of the other day-bar
  // merges on them, without a lock.
  const std::span<const std::shared_ptr<const day_K>> window(stored.data() + slice.begin,
                                                             slice.size());
  return detail::RunPeriodMerge<detail::UnlockedList<day_K>>(
      step, freq, window, &next, 1, [&next](day_K& bar) { detail::FoldDayBar(bar, next); });
}

std::pair<Shared<sec_K>, std::size_t> MergePartial(FrequencyType, const Shared<sec_K>& stored,
                                                   std::uint32_t dbDate,
                                                   const Shared<sec_K>& newBars,
                                                   std::uint32_t rtkDate, int windowStart,
                                                   int windowEnd) {
  const Slice slice = StoredSlice(stored, windowStart, windowEnd);
  const auto n = static_cast<std::int64_t>(stored.size());
  const auto m = static_cast<std::int64_t>(newBars.size());
  Slice newSlice;
  if (m > 0 && windowEnd > n && windowStart - n < m && !IsDBIncludeRTK(dbDate, rtkDate)) {
    newSlice = ClampWindow(windowStart - n, windowEnd - n, m);
  }
  Shared<sec_K> window;
  window.reserve(slice.size() + newSlice.size());
  AppendSlice(window, stored, slice);
  AppendSlice(window, newBars, newSlice);
  return {std::move(window), slice.size()};
}

}  // namespace KUtil
