// Calendar periods: whether two dates share a week, month, quarter, half-year
// or year; local dates of time stamps; and the seam between the stored (DB)
// part of a series and its real-time bar (RTK).
#ifndef VOKUTIL_CALENDAR_H
#define VOKUTIL_CALENDAR_H

#include <cstdint>
#include <utility>
#include <vector>

#include "voFreq/Freq.h"
#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace KUtil {

// What a merge of one new daily value into a series must do.
enum MergeActionType : std::int32_t {
  MergeActionNone = 0,     // leave the series unchanged
  MergeActionReplace = 1,  // replace the last record's value by the new one
  MergeActionAdd = 2,      // add the new value to the last record's value
  MergeActionAppend = 3,   // append the new value as a record of a new period
};

// True when the yyyymmdd dates lie in the same period of `freq`: a week runs
// Sunday to Saturday; months, quarters, half-years and years are read off the
// digits. False at every other frequency, and for a week when a date is not a
// real calendar date.
//   IsSameWMQHY(FreqWeek, 20231231, 20240106) == true   // Sunday .. Saturday
VOKUTIL_API bool IsSameWMQHY(FrequencyType freq, std::uint32_t dateA, std::uint32_t dateB);

// Local yyyymmdd date of a time in seconds since 1970-01-01 00:00:00 UTC, in
// the time zone in force at the call (TZ is re-read). Gives `fallback` when
// `seconds` is not positive, equals the marker 2147483648, cannot be
// converted, or lands on 1970-01-01.
VOKUTIL_API std::uint32_t TransformDate(std::int64_t seconds, std::uint32_t fallback);

// The skip test of every merge: both dates valid and dbDate >= rtkDate, so
// the stored part already holds the real-time bar's day.
VOKUTIL_API bool IsDBIncludeRTK(std::uint32_t dbDate, std::uint32_t rtkDate);

// The stored share of the real-time period bar: (copy of the last stored bar,
// true) when the stored part does not hold rtkDate yet and its last bar lies
// in the period of rtkDate; otherwise (default day_K, false).
VOKUTIL_API std::pair<day_K, bool> GetDBPartOfRTK(FrequencyType freq,
                                                  const std::vector<day_K>& stored,
                                                  std::uint32_t dbDate, std::uint32_t rtkDate);

// What merging a new value dated `newDate` into a series whose last record is
// dated `lastDate` must do; foldMode 1 replaces, 2 adds, others change nothing.
VOKUTIL_API MergeActionType MergeAction(FrequencyType freq, std::uint32_t lastDate,
                                        std::uint32_t dbDate, std::int16_t foldMode,
                                        std::uint32_t newDate, std::uint32_t rtkDate);

// One day of a period fold. `open` is the period bar still open (a default
// day_K, dated InvalidValue, before the first day); the day bar is merged
// into it as Merge merges a new bar into a stored series, and when `day`
// starts a new period the bar it closed comes back as (bar, true), else
// (default day_K, false). std::invalid_argument when freq is not FreqWeek
// to FreqYear. Days come in date order, one a day; they are not checked.
//   open {20240311 o1 h3 l0.5 c2 v10}, day {20240318 o2 h4 l1.5 c3 v20}, FreqMonth
//     -> (default, false), open {20240311 o1 h4 l0.5 c3 v30}
VOKUTIL_API std::pair<day_K, bool> FoldDayIntoPeriod(FrequencyType freq, day_K& open,
                                                     const day_K& day);

// Day bars in date order folded into one bar per period, the open period
// last: FoldDayIntoPeriod over all of them.
VOKUTIL_API std::vector<day_K> FoldPeriods(FrequencyType freq, const std::vector<day_K>& days);

}  // namespace KUtil

#endif  // VOKUTIL_CALENDAR_H
