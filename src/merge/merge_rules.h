// The rules that the merges of the family share: the empty bar, the fold of
// a day bar into its period bar, the record that opens a new period, and the
// plan that says what a merge does before anything is copied. The value and shared form of a merge and its MergeSize companion
// all run the same plan, so they agree by construction.
#ifndef VOKUTIL_SRC_MERGE_MERGE_RULES_H
#define VOKUTIL_SRC_MERGE_MERGE_RULES_H

#include <cstddef>
#include <cstdint>

#include "periods/period_index.h"
#include "records/bar_rules.h"
#include "records/record_of.h"
#include "voFreq/Freq.h"
#include "voKUtil/Calendar.h"
#include "voKUtil/Records.h"

namespace KUtil::detail {

// The default day bar: every field holds the no-value marker.
inline constexpr day_K kEmptyDayBar{};

// A day bar that carries nothing: all six fields hold the marker. A NaN
// anywhere makes the bar not empty.
inline bool IsEmptyBar(const day_K& bar) {
  return bar.date == kEmptyDayBar.date && bar.volume == kEmptyDayBar.volume &&
         bar.close == kEmptyDayBar.close && bar.open == kEmptyDayBar.open &&
         bar.high == kEmptyDayBar.high && bar.low == kEmptyDayBar.low;
}

// Folds a day bar into the bar of its period: volumes add up, the close is the
// later one, the range widens; date and open stay.
inline void FoldDayBar(day_K& target, const day_K& next) {
  target.volume += next.volume;
  target.close = next.close;
  WidenRange(target.high, target.low, next.high, next.low);
}

// The date of the record that opens the period of `date`: the first day of the
// last month of its quarter (yyyy0301, 0601, 0901, 1201), of its half-year
// (yyyy0601, 1201) or of its year (yyyy1201); the date itself at every other
// frequency. Unsigned 32-bit arithmetic throughout, so a month field of 00
// wraps instead of overflowing.
inline std::uint32_t PeriodDate(FrequencyType freq, std::uint32_t date) {
  const std::uint32_t yearPart = YearOf(date) * 10000u;
  if (Freq::IsQuarter(freq)) return yearPart + QuarterIndex(date) * 300u + 301u;
  if (Freq::IsHalfYear(freq)) return yearPart + HalfYearIndex(date) * 600u + 601u;
  if (Freq::IsYear(freq)) return yearPart + 1201u;
  return date;
}

// The record that opens a new period: a copy of `bar` (day_K, day_TA or
// day_SPJ) dated with PeriodDate.
//   ToPeriodBar(FreqQuarter, {20230815, ...}).date == 20230901
template <typename Record>
Record ToPeriodBar(FrequencyType freq, const Record& bar) {
  Record period = bar;
  period.date = PeriodDate(freq, bar.date);
  return period;
}

// What a merge of dated records (day bars, daily values) does.
enum class PeriodStep {
  kTakeNew,  // the stored series is empty: the result is the new records, unchanged
  kKeep,     // the result is the stored series
  kFold,     // the new record folds into the last stored record
  kAppend,   // the record that opens the new record's period is appended
};

// The step for a new record once there is something to merge: kKeep under
// the skip test, kFold when `last` exists and shares the new record's period,
// else kAppend. A null `last` is never folded into.
template <typename Record>
PeriodStep StepForNewRecord(FrequencyType freq, const Record* last, std::uint32_t dbDate,
                            const Record& next, std::uint32_t rtkDate) {
  if (IsDBIncludeRTK(dbDate, rtkDate)) return PeriodStep::kKeep;
  if (last != nullptr && IsSameWMQHY(freq, last->date, next.date)) return PeriodStep::kFold;
  return PeriodStep::kAppend;
}

// The step of a dated merge into `stored`; `next` is the record to merge, or
// null when there is nothing to merge.
template <typename Stored, typename Record>
PeriodStep PlanPeriodMerge(FrequencyType freq, const Stored& stored, std::uint32_t dbDate,
                           const Record* next, std::uint32_t rtkDate) {
  if (stored.empty()) return PeriodStep::kTakeNew;
  if (next == nullptr) return PeriodStep::kKeep;
  return StepForNewRecord(freq, RecordOf(stored.back()), dbDate, *next, rtkDate);
}

// Length of the merged series: n stored records, `newCount` taken by kTakeNew.
constexpr std::size_t PeriodMergeLength(PeriodStep step, std::size_t n, std::size_t newCount) {
  switch (step) {
    case PeriodStep::kTakeNew: return newCount;
    case PeriodStep::kAppend: return n + 1;
    case PeriodStep::kKeep:
    case PeriodStep::kFold: break;
  }
  return n;
}

// firstChanged of the merged series.
constexpr std::size_t PeriodMergeFirstChanged(PeriodStep step, std::size_t n) {
  switch (step) {
    case PeriodStep::kTakeNew: return 0;
    case PeriodStep::kFold: return n - 1;
    case PeriodStep::kKeep:
    case PeriodStep::kAppend: break;
  }
  return n;
}

// What a merge of intraday records (second bars, ticks, TA records) does:
// they are never read, only concatenated.
enum class SeriesStep {
  kTakeNew,  // the stored series is empty: the new records (no skip test)
  kKeep,     // nothing new, or the skip test holds: the stored series
  kConcat,   // the stored records followed by the new ones
};

inline SeriesStep PlanSeriesMerge(std::size_t n, std::size_t m, std::uint32_t dbDate,
                                  std::uint32_t rtkDate) {
  if (n == 0) return SeriesStep::kTakeNew;
  if (m == 0 || IsDBIncludeRTK(dbDate, rtkDate)) return SeriesStep::kKeep;
  return SeriesStep::kConcat;
}

constexpr std::size_t SeriesMergeLength(SeriesStep step, std::size_t n, std::size_t m) {
  switch (step) {
    case SeriesStep::kTakeNew: return m;
    case SeriesStep::kKeep: return n;
    case SeriesStep::kConcat: break;
  }
  return n + m;
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_MERGE_MERGE_RULES_H
