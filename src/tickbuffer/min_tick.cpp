// Conversion of a range of minute-tick buffer entries into second bars.
#include "voKUtil/TickBuffer.h"

#include "tickbuffer/tickbuffer.h"

namespace KUtil {

namespace {

using detail::Layout50;
using detail::Layout74;
using detail::ReadArgs;
using detail::SlotList;
using detail::SlotPlacer;

using SharedBars = std::vector<std::shared_ptr<const sec_K>>;

bool IsKnownLayout(int layoutCode) {
  return layoutCode == Layout50::kCode || layoutCode == Layout74::kCode;
}

template <typename L>
SharedBars ConvertShared(std::uint32_t& lastSeqOut, const ReadArgs& args, std::uint64_t slotOffset,
                         std::uint64_t endIndex, std::uint64_t startIndex, const SlotList& slots,
                         bool zeroBased) {
  SharedBars result;
  detail::ReserveRange(result, startIndex, endIndex);
  const detail::SharedReader<L> read{args};
  const SlotPlacer place(slots, slotOffset);
  std::uint32_t lastSeq = lastSeqOut;
  for (std::uint64_t i = startIndex; i < endIndex; ++i) {
    if (read.IsEmpty(i)) {
      result.emplace_back();  // no trade in this slot
      continue;
    }
    // The entry is read before the record is allocated, so that its loads
    // and divisions overlap the allocation; the bar is then finished in
    // its record.
    sec_K entryBar;
    read(i, entryBar);
    auto record = std::make_shared<sec_K>(entryBar);
    sec_K& bar = *record;
    detail::TakeSequence(bar, zeroBased, lastSeq);
    place(result, i, bar);
    result.push_back(std::move(record));
  }
  lastSeqOut = lastSeq;
  return result;
}

template <typename L>
void ConvertValues(std::uint32_t& lastSeqOut, std::vector<sec_K>& bars, const ReadArgs& args,
                   std::uint64_t slotOffset, std::uint64_t endIndex, std::uint64_t startIndex,
                   double prevCum, double fillPrice, double& cumAfterLast,
                   double& cumBeforeLast, const SlotList& slots, bool zeroBased) {
  detail::ReserveRange(bars, startIndex, endIndex);
  detail::ValueReader<L> read{args, prevCum, fillPrice};
  const SlotPlacer place(slots, slotOffset);
  std::uint32_t lastSeq = lastSeqOut;
  // Reached only when two entries or more are read; below endIndex 2 it
  // wraps and matches no index.
  const std::uint64_t beforeLast = endIndex - 2;
  for (std::uint64_t i = startIndex; i < endIndex; ++i) {
    if (place.OnSlot(i)) {
      // Built where it stays: a bar assembled aside and copied in would
      // stall on reading back its own just-written fields.
      sec_K& bar = bars.emplace_back();
      read.Into(i, bar);
      detail::TakeSequence(bar, zeroBased, lastSeq);
      place.Stamp(i, bar);
    } else {
      sec_K bar = read(i);
      detail::TakeSequence(bar, zeroBased, lastSeq);
      place(bars, i, bar);
      bars.push_back(bar);
    }
    if (i == beforeLast) cumBeforeLast = read.prevCum;  // as of before the last entry
  }
  lastSeqOut = lastSeq;
  cumAfterLast = read.prevCum;
}

}  // namespace

std::vector<std::shared_ptr<const sec_K>> MinTickToSecK(
    std::uint32_t& lastSeqOut, int layoutCode, const unsigned char* buffer,
    std::uint64_t slotOffset, std::uint64_t endIndex, std::uint64_t startIndex,
    double priceDivisor, double lotSize, double volumeBase, const SlotList& slots,
    bool zeroBased) {
  if (slots.empty() || !IsKnownLayout(layoutCode)) return {};
  const ReadArgs args{buffer, priceDivisor, lotSize, volumeBase};
  if (layoutCode == Layout50::kCode) {
    return ConvertShared<Layout50>(lastSeqOut, args, slotOffset, endIndex, startIndex, slots,
                                   zeroBased);
  }
  return ConvertShared<Layout74>(lastSeqOut, args, slotOffset, endIndex, startIndex, slots,
                                 zeroBased);
}

void MinTickToSecK(std::uint32_t& lastSeqOut, std::vector<sec_K>& bars, int layoutCode,
                   const unsigned char* buffer, std::uint64_t slotOffset,
                   std::uint64_t endIndex, std::uint64_t startIndex, double priceDivisor,
                   double lotSize, double volumeBase, std::uint32_t cumSlot, double fillPrice,
                   double& cumAfterLast, double& cumBeforeLast, const SlotList& slots,
                   bool zeroBased) {
  // The cumulative volume to count from: a call that starts again at the
  // last entry of the previous call (slot cumSlot) counts from before that
  // entry, a call that starts after it from after it, an earlier one from 0.
  // The slot index wraps like the unsigned sum it is.
  const std::uint64_t firstSlot = slotOffset + startIndex;
  double prevCum = 0.0;
  if (firstSlot == cumSlot) {
    prevCum = cumBeforeLast;
  } else if (firstSlot > cumSlot) {
    cumBeforeLast = cumAfterLast;
    prevCum = cumAfterLast;
  }
  if (slots.empty() || !IsKnownLayout(layoutCode)) return;
  const ReadArgs args{buffer, priceDivisor, lotSize, volumeBase};
  if (layoutCode == Layout50::kCode) {
    ConvertValues<Layout50>(lastSeqOut, bars, args, slotOffset, endIndex, startIndex, prevCum,
                            fillPrice, cumAfterLast, cumBeforeLast, slots, zeroBased);
  } else {
    ConvertValues<Layout74>(lastSeqOut, bars, args, slotOffset, endIndex, startIndex, prevCum,
                            fillPrice, cumAfterLast, cumBeforeLast, slots, zeroBased);
  }
}

std::vector<std::shared_ptr<const sec_K>> MinTickToSecKWithoutDPAndLotSize(
    std::uint32_t& lastSeqOut, int layoutCode, const unsigned char* buffer,
    std::uint64_t slotOffset, std::uint64_t endIndex, std::uint64_t startIndex,
    double volumeBase, const SlotList& slots) {
  return MinTickToSecK(lastSeqOut, layoutCode, buffer, slotOffset, endIndex, startIndex, 1.0,
                       1.0, volumeBase, slots, false);
}

}  // namespace KUtil
