// Records of one trading day placed on the day's slots in time order, and its
// finer bars coarsened onto them: the one-day placing of kutil bars and
// vokutil.coarsen.
#include <stdexcept>
#include <string>

#include "voKUtil/Merge.h"

#include "merge/slot_bars.h"
#include "records/sec_time_order.h"

namespace KUtil {

std::size_t SlotOfRecord(const sec_time& time, const std::vector<std::pair<sec_time, sec_time>>& slots,
                         std::size_t from) {
  std::size_t slot = from;
  while (slot < slots.size() && !detail::Earlier(time, slots[slot].second)) ++slot;
  if (slot >= slots.size()) return slots.size();
  if (slot == 0 && detail::Earlier(time, slots[0].first)) return slots.size();
  return slot;
}

std::vector<std::shared_ptr<const sec_K>> CoarsenSlotBars(
    const std::vector<std::shared_ptr<const sec_K>>& bars,
    const std::vector<std::pair<sec_time, sec_time>>& slots, std::vector<std::size_t>* leftOut) {
  std::vector<std::shared_ptr<const sec_K>> coarse;
  if (leftOut != nullptr) leftOut->clear();
  detail::SlotAccumulator group;
  bool grouped = false;
  std::size_t slot = 0;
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
    const std::size_t at = SlotOfRecord(bar->time, slots, slot);
    // A slot's bar is complete when the first bar past its end arrives.
    if (at != slot) closeSlot();
    if (at == slots.size()) {
      if (leftOut != nullptr) leftOut->push_back(i);
      continue;
    }
    slot = at;
    group.Add(*bar);
    grouped = true;
  }
  closeSlot();
  return coarse;
}

}  // namespace KUtil
