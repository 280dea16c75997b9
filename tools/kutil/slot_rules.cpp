// The bar of one slot, from its ticks or its finer bars: the rules of
// slot_bars.h that the Python module shares, free of the command line.
#include "slot_bars.h"

namespace kutil {

sec_K TickSlotBar(const std::vector<tick_K>& ticks, const SlotList& slots, size_t slot) {
  sec_K bar = KUtil::MergeSecK(ticks);
  bar.time = slots[slot].first;
  bar.flags |= KUtil::RealBarFlag;
  return bar;
}

std::shared_ptr<const sec_K> CoarseSlotBar(const std::vector<std::shared_ptr<const sec_K>>& bars,
                                           const SlotList& slots, size_t slot) {
  // The walk starts one slot early: a bar in the gap before `slot` lies
  // before the slot's start, which MergeHighFreqSecK checks only for its
  // first slot; from the slot before, the gap's bars go to `slot` as they
  // do in a walk over the whole day.
  const size_t start = slot == 0 ? 0 : slot - 1;
  const auto merged = KUtil::MergeHighFreqSecK(bars, slots, start);
  if (merged.first.empty() || merged.second != slot) return nullptr;
  return merged.first.back();
}

}  // namespace kutil
