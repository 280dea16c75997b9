// Finer bars of one trading day placed on the day's coarser slots in one
// pass: the one-day coarsening of kutil bars --coarsen and vokutil.coarsen.
#include <stdexcept>
#include <string>

#include "voKUtil/Merge.h"

#include "merge/slot_bars.h"
#include "records/sec_time_order.h"

namespace KUtil {

std::vector<std::shared_ptr<const sec_K>> CoarsenSlotBars(
    const std::vector<std::shared_ptr<const sec_K>>& bars,
    const std::vector<std::pair<sec_time, sec_time>>& slots, std::vector<std::size_t>* leftOut) {
  std::vector<std::shared_ptr<const sec_K>> coarse;
  if (leftOut != nullptr) leftOut->clear();
  detail::SlotAccumulator group;
  bool grouped = false;
  std::size_t slot = 0;
  // A slot's bar is complete when the first bar at or after its end arrives.
  const auto closeSlot = [&] {
    if (!grouped) return;
    std::shared_ptr<sec_K> bar = group.Take();
    bar->time = slots[slot].first;
    coarse.push_back(std::move(bar));
    group = detail::SlotAccumulator();
    grouped = false;
  };
  const sec_K* previous = nullptr;
  std::size_t previousIndex = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const sec_K* bar = bars[i].get();
    if (bar == nullptr) continue;
    if (previous != nullptr && detail::Earlier(bar->time, previous->time)) {
      throw std::invalid_argument("bars: the bar at index " + std::to_string(i) +
                                  " is earlier than the bar at index " + std::to_string(previousIndex) +
                                  "; bars must be in time order");
    }
    previous = bar;
    previousIndex = i;
    while (slot < slots.size() && !detail::Earlier(bar->time, slots[slot].second)) {
      closeSlot();
      ++slot;
    }
    // A bar in the gap before a slot joins it; one before the first slot or
    // from the end of the last one on has no slot.
    if (slot == slots.size() || (slot == 0 && detail::Earlier(bar->time, slots[0].first))) {
      if (leftOut != nullptr) leftOut->push_back(i);
      continue;
    }
    group.Add(*bar);
    grouped = true;
  }
  if (slot < slots.size()) closeSlot();
  return coarse;
}

}  // namespace KUtil
