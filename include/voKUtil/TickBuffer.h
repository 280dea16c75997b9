// The raw minute-tick buffer: conversion into second bars and the faked-bar filter.
//
// A buffer is a packed run of fixed-size entries, one per bar slot of the
// trading day, with no header, padding or alignment; entry i belongs to slot
// slotOffset + i of a slot list from GetSecTradeTime. All fields are
// little-endian. Offsets, in bytes:
//   layout 50 (53 bytes, integer prices):  0..11 unused, 12 firstSeq,
//     16 lastSeq, 20 open, 24 high, 28 low, 32 close (int32, scaled by the
//     price divisor), 36/40 slot volume high/low part, 44/48 cumulative
//     volume high/low part (int32; volume = high + low / volumeBase),
//     52 flag character (int8).
//   layout 74 (61 bytes, double prices):  0..11 unused, 12 firstSeq,
//     16 lastSeq, 20 open, 28 high, 36 low, 44 close (double), 52 slot
//     volume, 56 cumulative volume (int32), 60 flag character (int8).
// An entry whose firstSeq and lastSeq are both 0 is empty: its slot saw no
// trade. A bar's flags are the flag character minus 32.
#ifndef VOKUTIL_TICKBUFFER_H
#define VOKUTIL_TICKBUFFER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace KUtil {

// One bar per entry of [startIndex, endIndex) of a layout-50 or layout-74
// buffer, stamped with the start of its slot; an empty entry gives a null
// pointer. Layout-50 prices are divided by priceDivisor; volumes are the slot
// volumes times lotSize. Entries beyond the slot list fold into the bar
// before them (open, time and firstSeq kept, close taken, extremes and volume
// combined), so no bar lies past the last slot. lastSeqOut receives the last
// positive lastSeq read; zeroBased then lowers positive sequence numbers by
// one. Empty slots or another layoutCode give an empty result;
// startIndex > endIndex throws std::length_error before any entry is read.
// Note the order: endIndex comes before startIndex.
VOKUTIL_API std::vector<std::shared_ptr<const sec_K>> MinTickToSecK(
    std::uint32_t& lastSeqOut, int layoutCode, const unsigned char* buffer,
    std::uint64_t slotOffset, std::uint64_t endIndex, std::uint64_t startIndex,
    double priceDivisor, double lotSize, double volumeBase,
    const std::vector<std::pair<sec_time, sec_time>>& slots, bool zeroBased);

// The value form: appends the bars to `bars` (whose last bar an entry beyond
// the slot list may fold into, or replace when it is a default sec_K). An
// empty entry becomes a fill bar: all prices the fill price, volume 0,
// flags 0, sequences -1. The fill price starts as fillPrice and, in layout
// 74 only, follows the close of each non-empty entry. Volumes are differences
// of the cumulative volume, times lotSize. The running cumulative volume
// starts from cumBeforeLast when slotOffset + startIndex equals cumSlot, from
// cumAfterLast (also copied to cumBeforeLast) when it is greater, and from 0
// when it is less; on return cumBeforeLast holds it as of before the last
// entry (when two or more were read) and cumAfterLast as of after it.
//   call 1: entries 0..5, cumSlot 0;      then cumSlot = 5
//   call 2: entries 5..6 re-read entry 5 from the cumulative volume of entry 4
//   call 3: entries 6..9 continue from the cumulative volume of entry 5
// Empty slots or another layoutCode leave bars and cumAfterLast unchanged.
// startIndex > endIndex throws std::length_error after the cumulative set-up
// and before any entry is read.
// cumBeforeLast is written by the set-up even when nothing else is: no entry
// read, empty slots, another layoutCode, or the throw.
// Note the order: endIndex comes before startIndex.
VOKUTIL_API void MinTickToSecK(
    std::uint32_t& lastSeqOut, std::vector<sec_K>& bars, int layoutCode,
    const unsigned char* buffer, std::uint64_t slotOffset, std::uint64_t endIndex,
    std::uint64_t startIndex, double priceDivisor, double lotSize, double volumeBase,
    std::uint32_t cumSlot, double fillPrice, double& cumAfterLast, double& cumBeforeLast,
    const std::vector<std::pair<sec_time, sec_time>>& slots, bool zeroBased);

// The shared form of MinTickToSecK with price divisor 1, lot size 1 and
// sequence numbers as stored; endIndex again before startIndex.
VOKUTIL_API std::vector<std::shared_ptr<const sec_K>> MinTickToSecKWithoutDPAndLotSize(
    std::uint32_t& lastSeqOut, int layoutCode, const unsigned char* buffer,
    std::uint64_t slotOffset, std::uint64_t endIndex, std::uint64_t startIndex,
    double volumeBase, const std::vector<std::pair<sec_time, sec_time>>& slots);

// The real bars of a series: each bar with RealBarFlag (0x10) starts an
// output bar (a copy of it; 0x08 without 0x01 adds 0x01) and the bars after
// it without 0x10 are dropped, passing on 0x02, or else 0x04, to it. A change of
// tradeDate closes the open bar and always outputs it; otherwise a bar is
// output only when its input index is not below minIndex. Null elements are
// skipped. The result holds new records, never the input's.
//   flags 0x10, 0x00, 0x02, 0x10  ->  bar 0 with 0x12, bar 3
VOKUTIL_API std::vector<std::shared_ptr<const sec_K>> FilterFakedBar(
    const std::vector<std::shared_ptr<const sec_K>>& bars, int minIndex);

// FilterFakedBar over values.
VOKUTIL_API std::vector<sec_K> FilterFakedBar(const std::vector<sec_K>& bars, int minIndex);

// The bytes of one entry: 53 for layout 50, 61 for layout 74;
// std::invalid_argument "layout: 51 is not 50 or 74" for another layout.
VOKUTIL_API std::uint64_t BufferEntryBytes(int layoutCode);

// The end of the entry range [startIndex, endIndex) of a buffer of
// `bufferBytes` bytes, checked before any entry is read. Without endIndex the
// range ends at the buffer's last entry, and the buffer must hold a whole
// number of entries (a remainder is the sign of the other layout). Throws
// std::invalid_argument for a range the buffer does not hold:
//   CheckBufferRange(50, 318, 0, 7) throws "the buffer is 318 bytes, 6 entries
//   of layout 50 (53 bytes each); the range 0 to 7 needs 7 entries, so
//   nothing was read"
VOKUTIL_API std::uint64_t CheckBufferRange(int layoutCode, std::uint64_t bufferBytes,
                                           std::uint64_t startIndex,
                                           std::optional<std::uint64_t> endIndex);

// Why a bar of a buffer entry cannot be right: FindBarFault's words, or
// "firstSeq 5 is after lastSeq 4"; "" when the bar is sound.
VOKUTIL_API std::string FindBufferBarFault(const sec_K& bar);

// What the faulty bars of one conversion say about it, with `bars` bars made
// from entries with trading, `faulty` of them with a FindBufferBarFault, the
// first of which is `firstFaulty`: "" when none is faulty; "2 of the 5
// entries with trading are not plausible bars (the first at 09:01:00: field
// open: not a finite number)" when some are. More than half faulty means the
// buffer was read with the wrong layout: std::invalid_argument "most entries:
// ...; the layout is probably wrong: is it layout 74?". A bar with a value
// that is not finite has no text that reads back, so callers leave it out.
VOKUTIL_API std::string JudgeBufferBars(int layoutCode, std::uint64_t bars,
                                        std::uint64_t faulty, const sec_K& firstFaulty);

}  // namespace KUtil

#endif  // VOKUTIL_TICKBUFFER_H
