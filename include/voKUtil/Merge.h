// Series merging: the Merge family over value and shared records.
//
// Every merge takes its arguments in one order: frequency, stored series,
// dbDate, the new bar or bars, rtkDate. It returns the merged series with
// firstChanged, the index of its first new or changed element (the length of
// the series when nothing changed). Nothing is merged into a non-empty stored
// series when the skip test IsDBIncludeRTK(dbDate, rtkDate) holds: the stored
// part already covers the real-time day.
//
// Day bars and daily values fold into the last stored record when both lie in
// one period of a week, month, quarter, half-year or year frequency
// (IsSameWMQHY); otherwise they are appended as the record that opens a new
// period, dated yyyy0301/0601/0901/1201 at a quarter frequency, yyyy0601/1201
// at a half-year frequency, yyyy1201 at a year frequency, and with their own
// date at every other frequency:
//   stored month bars [{20230103, ...}], new bar {20230120, ...}: folded
//   stored quarter bars [{20230510, ...}], new bar {20230815, ...}: appended
//   as {20230901, ...}
// A fold adds the volumes, takes the new close, raises the high and lowers
// the low only on a strictly greater or less value, and keeps date and open.
//
// Shared forms never change a record: an unchanged element of the result is
// the very pointer of the input, and a folded or appended bar is a new record.
// Value forms return copies.
#ifndef VOKUTIL_MERGE_H
#define VOKUTIL_MERGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "voFreq/Freq.h"
#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace KUtil {

// Shared day bars and one new bar: fold it into the last stored bar or append
// its period bar. An empty bar (every field the no-value marker) or a null
// newBar merges nothing. With an empty stored series the result is a new copy
// of newBar, unchanged and without the skip test. A null stored element is
// passed through, and nothing is folded into a null last bar.
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const day_K>>, std::size_t> Merge(
    FrequencyType freq, const std::vector<std::shared_ptr<const day_K>>& stored,
    std::uint32_t dbDate, const std::shared_ptr<const day_K>& newBar, std::uint32_t rtkDate);

// Shared second bars: stored followed by newBars, or stored alone when the
// skip test holds; newBars alone (firstChanged 0) when stored is empty. No
// record is read, so freq plays no part and the order is kept as given.
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const sec_K>>, std::size_t> Merge(
    FrequencyType freq, const std::vector<std::shared_ptr<const sec_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const sec_K>>& newBars,
    std::uint32_t rtkDate);
// Shared ticks, merged as shared second bars are.
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const tick_K>>, std::size_t> Merge(
    FrequencyType freq, const std::vector<std::shared_ptr<const tick_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const tick_K>>& newBars,
    std::uint32_t rtkDate);
// Shared intraday TA records, merged as shared second bars are.
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const sec_TA>>, std::size_t> Merge(
    FrequencyType freq, const std::vector<std::shared_ptr<const sec_TA>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const sec_TA>>& newBars,
    std::uint32_t rtkDate);

// (length, firstChanged) of a day-bar merge, from the lengths, the dates and
// the period test of the first new bar alone: (n, n) under the skip test,
// (m, 0) for an empty stored series, (n, n) without new bars, (n, n - 1) when
// the first new bar lies in the last bar's period, else (n + m, n). Unlike
// Merge it tests the skip test first and has no empty-bar test.
VOKUTIL_API std::pair<std::size_t, std::size_t> MergeSize2(
    FrequencyType freq, const std::vector<std::shared_ptr<const day_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const day_K>>& newBars,
    std::uint32_t rtkDate);
// (length, firstChanged) of a second-bar merge: (n, n) under the skip test,
// else (n + m, n). Unlike Merge, an empty stored series under the skip test
// gives (0, 0).
VOKUTIL_API std::pair<std::size_t, std::size_t> MergeSize2(
    FrequencyType freq, const std::vector<std::shared_ptr<const sec_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const sec_K>>& newBars,
    std::uint32_t rtkDate);

// The window [windowStart, windowEnd) of stored, clamped to it, then the
// first new bar folded into the window's last bar when both lie in one
// period, or else its period bar appended when windowEnd > stored.size().
// The other new bars are ignored, there is no empty-bar test, and the skip
// test applies also to an empty stored series. firstChanged counts the
// window's unchanged stored bars. Throws std::length_error when the clamped
// end lies before the clamped start.
//   stored of 10 bars, window [5, 10), new bar in stored[9]'s period:
//   stored[5..9) and the folded bar, firstChanged 4
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const day_K>>, std::size_t> MergePartial(
    FrequencyType freq, const std::vector<std::shared_ptr<const day_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const day_K>>& newBars,
    std::uint32_t rtkDate, int windowStart, int windowEnd);
// The window [windowStart, windowEnd) of stored followed by newBars (stored
// alone under the skip test), clamped to what exists; firstChanged counts the
// window's stored bars. Throws std::length_error for a window whose clamped
// end lies before its clamped start within stored or within newBars.
//   10 stored, 5 new, window [8, 13): stored[8], stored[9], newBars[0..3),
//   firstChanged 2
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const sec_K>>, std::size_t> MergePartial(
    FrequencyType freq, const std::vector<std::shared_ptr<const sec_K>>& stored,
    std::uint32_t dbDate, const std::vector<std::shared_ptr<const sec_K>>& newBars,
    std::uint32_t rtkDate, int windowStart, int windowEnd);

// Two tick lists for a tick frequency: stored followed by newBars when
// appendNew, else stored alone; empty at any other frequency.
VOKUTIL_API std::vector<std::shared_ptr<const tick_K>> Merge(
    FrequencyType freq, const std::vector<std::shared_ptr<const tick_K>>& stored,
    const std::vector<std::shared_ptr<const tick_K>>& newBars, bool appendNew);

// Value day bars and one new bar: the shared day-bar Merge on copies.
VOKUTIL_API std::pair<std::vector<day_K>, std::size_t> Merge(FrequencyType freq,
                                                              const std::vector<day_K>& stored,
                                                              std::uint32_t dbDate,
                                                              const day_K& newBar,
                                                              std::uint32_t rtkDate);
// Value day bars and several new bars: with an empty stored series all of
// newBars unchanged; otherwise only newBars[0] is folded or appended, with no
// empty-bar test, and the rest are ignored.
VOKUTIL_API std::pair<std::vector<day_K>, std::size_t> Merge(FrequencyType freq,
                                                              const std::vector<day_K>& stored,
                                                              std::uint32_t dbDate,
                                                              const std::vector<day_K>& newBars,
                                                              std::uint32_t rtkDate);
// Value second bars: the shared second-bar Merge on copies.
VOKUTIL_API std::pair<std::vector<sec_K>, std::size_t> Merge(FrequencyType freq,
                                                              const std::vector<sec_K>& stored,
                                                              std::uint32_t dbDate,
                                                              const std::vector<sec_K>& newBars,
                                                              std::uint32_t rtkDate);
// Value ticks: the shared tick Merge on copies.
VOKUTIL_API std::pair<std::vector<tick_K>, std::size_t> Merge(FrequencyType freq,
                                                               const std::vector<tick_K>& stored,
                                                               std::uint32_t dbDate,
                                                               const std::vector<tick_K>& newBars,
                                                               std::uint32_t rtkDate);
// Value intraday TA records: the shared sec_TA Merge on copies.
VOKUTIL_API std::pair<std::vector<sec_TA>, std::size_t> Merge(FrequencyType freq,
                                                               const std::vector<sec_TA>& stored,
                                                               std::uint32_t dbDate,
                                                               const std::vector<sec_TA>& newBars,
                                                               std::uint32_t rtkDate);

// Daily TA values and one new record: in the last record's period, foldMode
// 1 replaces its value and 2 adds to it (firstChanged n - 1); any other
// foldMode leaves it and reports firstChanged 2147483648. Otherwise the
// record is appended as its period record. An empty stored series gives a
// copy of newBar, unchanged.
VOKUTIL_API std::pair<std::vector<day_TA>, std::size_t> Merge(FrequencyType freq,
                                                               const std::vector<day_TA>& stored,
                                                               std::uint32_t dbDate,
                                                               std::int16_t foldMode,
                                                               const day_TA& newBar,
                                                               std::uint32_t rtkDate);
// Daily values with a text, merged as day_TA; foldMode 1 replaces the text
// with the value, 2 keeps the stored text.
VOKUTIL_API std::pair<std::vector<day_SPJ>, std::size_t> Merge(
    FrequencyType freq, const std::vector<day_SPJ>& stored, std::uint32_t dbDate,
    std::int16_t foldMode, const day_SPJ& newBar, std::uint32_t rtkDate);

// MergeSize
//
// The length of the series that the Merge of the same arguments returns,
// computed from the plan of that merge without copying a record. All but the
// value sec_TA form return it modulo 2^32 as a std::uint32_t.
//   MergeSize(freq, stored, dbDate, newBars, rtkDate)
//       == Merge(freq, stored, dbDate, newBars, rtkDate).first.size()

// Shared records.
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq,
                                    const std::vector<std::shared_ptr<const day_K>>& stored,
                                    std::uint32_t dbDate,
                                    const std::shared_ptr<const day_K>& newBar,
                                    std::uint32_t rtkDate);
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq,
                                    const std::vector<std::shared_ptr<const sec_K>>& stored,
                                    std::uint32_t dbDate,
                                    const std::vector<std::shared_ptr<const sec_K>>& newBars,
                                    std::uint32_t rtkDate);
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq,
                                    const std::vector<std::shared_ptr<const tick_K>>& stored,
                                    std::uint32_t dbDate,
                                    const std::vector<std::shared_ptr<const tick_K>>& newBars,
                                    std::uint32_t rtkDate);
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq,
                                    const std::vector<std::shared_ptr<const sec_TA>>& stored,
                                    std::uint32_t dbDate,
                                    const std::vector<std::shared_ptr<const sec_TA>>& newBars,
                                    std::uint32_t rtkDate);

// Value records.
// With newBars: all of them for an empty stored series, else one at most.
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq, const std::vector<day_K>& stored,
                                    std::uint32_t dbDate, const std::vector<day_K>& newBars,
                                    std::uint32_t rtkDate);
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq, const std::vector<sec_K>& stored,
                                    std::uint32_t dbDate, const std::vector<sec_K>& newBars,
                                    std::uint32_t rtkDate);
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq, const std::vector<tick_K>& stored,
                                    std::uint32_t dbDate, const std::vector<tick_K>& newBars,
                                    std::uint32_t rtkDate);
// The one MergeSize that returns std::size_t: the full length, not modulo 2^32.
VOKUTIL_API std::size_t MergeSize(FrequencyType freq, const std::vector<sec_TA>& stored,
                                  std::uint32_t dbDate, const std::vector<sec_TA>& newBars,
                                  std::uint32_t rtkDate);

// Daily values.
// foldMode plays no part in the length: a fold keeps it, whatever the mode.
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq, const std::vector<day_TA>& stored,
                                    std::uint32_t dbDate, std::int16_t foldMode,
                                    const day_TA& newBar, std::uint32_t rtkDate);
VOKUTIL_API std::uint32_t MergeSize(FrequencyType freq, const std::vector<day_SPJ>& stored,
                                    std::uint32_t dbDate, std::int16_t foldMode,
                                    const day_SPJ& newBar, std::uint32_t rtkDate);

// One new bar per slot from slots[startSlot] on, combining the bars whose
// time lies in the slot (a bar in a gap goes to the next slot; bars before
// slots[startSlot] are not used), stamped with the slot's start; a slot
// without a bar gives a null entry. Within a slot, bars before the first real
// one (RealBarFlag) are superseded by the next, later ones accumulate into it.
// Stops after the slot that takes the last bar. Returns the entries and the
// slot index of the last one (0 for none). Null bars are passed over.
//   slots 093000-093100, 093100-093200, 093200-093300; bars at 093005 and
//   093210: [bar stamped 093000, null, bar stamped 093200], lastSlot 2
VOKUTIL_API std::pair<std::vector<std::shared_ptr<const sec_K>>, std::size_t> MergeHighFreqSecK(
    const std::vector<std::shared_ptr<const sec_K>>& bars,
    const std::vector<std::pair<sec_time, sec_time>>& slots, std::size_t startSlot);

// The slot of `slots` (one trading day's, in order) that takes a record
// stamped `time` when the day's records are placed in time order, the record
// before it having gone to slot `from` (0 for the first record): the first
// slot from `from` on that ends after `time`, so a record in the gap before a
// slot goes to that slot. slots.size() when the record is left out: from the
// end of the last slot on, or before the first slot.
//   slots 093000-093100, 130000-130100: 092959 -> 2, 093005 -> 0,
//   120000 -> 1, 130100 -> 2
VOKUTIL_API std::size_t SlotOfRecord(const sec_time& time,
                                     const std::vector<std::pair<sec_time, sec_time>>& slots,
                                     std::size_t from);

// The bars of one trading day (in time order; null entries passed over)
// placed on the day's slots, one new bar per slot that takes a bar, combined
// as MergeHighFreqSecK combines a slot's bars and stamped with the slot's
// start. Each bar goes to the slot SlotOfRecord gives it; the index of a bar
// left out is added to *leftOut (cleared first) when leftOut is given. Throws
// std::invalid_argument when a bar is earlier than the one before it.
//   slots 093000-093100, 130000-130100; bars at 092959, 093005, 120000, 130100:
//   [bar stamped 093000 of the one at 093005, bar stamped 130000 of the one at
//   120000], leftOut [0, 3]
VOKUTIL_API std::vector<std::shared_ptr<const sec_K>> CoarsenSlotBars(
    const std::vector<std::shared_ptr<const sec_K>>& bars,
    const std::vector<std::pair<sec_time, sec_time>>& slots,
    std::vector<std::size_t>* leftOut = nullptr);

}  // namespace KUtil

#endif  // VOKUTIL_MERGE_H
