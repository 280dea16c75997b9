// The bar of one slot of the high-frequency merge: the bars of the slot
// combined in order. Only MergeHighFreqSecK (and its tests) use it.
#ifndef VOKUTIL_SRC_MERGE_SLOT_BARS_H
#define VOKUTIL_SRC_MERGE_SLOT_BARS_H

#include <memory>

#include "records/bar_rules.h"
#include "voKUtil/Records.h"

namespace KUtil::detail {

// Adds a later bar of the same slot to the slot's bar. Until the slot's bar
// is real (RealBarFlag) a later bar supersedes it; from then on later bars
// accumulate into it. The close is always the later one and flags only gain
// bits.
inline void AddToSlotBar(sec_K& slotBar, const sec_K& next) {
  const bool real = IsRealBar(slotBar);
  slotBar.close = next.close;
  slotBar.flags |= next.flags;
  if (real) {
    slotBar.volume += next.volume;
    WidenRange(slotBar.high, slotBar.low, next.high, next.low);
    RaiseLastSeq(slotBar.lastSeq, next.lastSeq);
  } else {
    slotBar.volume = next.volume;
    slotBar.open = next.open;
    slotBar.high = next.high;
    slotBar.low = next.low;
    slotBar.firstSeq = next.firstSeq;
    slotBar.lastSeq = next.lastSeq;
  }
}

// The bar of one slot, built from its bars in order: the first record is
// taken whole and every later one added to it. It is kept in a local value
// and allocated once at the end, rather than accumulated through a pointer
// into its record.
class SlotAccumulator {
 public:
  void Add(const sec_K& bar) {
    if (empty_) {
      slotBar_ = bar;
      empty_ = false;
    } else {
      AddToSlotBar(slotBar_, bar);
    }
  }
  // The new record, or null when no bar was added. The record is not shared
  // yet, so the caller may still stamp it.
  std::shared_ptr<sec_K> Take() const {
    return empty_ ? nullptr : std::make_shared<sec_K>(slotBar_);
  }

 private:
  sec_K slotBar_;
  bool empty_ = true;
};

// The bars of one slot, [first, last) of shared second bars, combined into a
// new record, passing over null pointers; null when there is no bar.
template <typename Iterator>
std::shared_ptr<sec_K> CombineSlotBars(Iterator first, Iterator last) {
  SlotAccumulator slot;
  for (; first != last; ++first) {
    if (const sec_K* bar = first->get()) slot.Add(*bar);
  }
  return slot.Take();
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_MERGE_SLOT_BARS_H
